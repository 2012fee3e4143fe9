// The people of a meeting: chips with circle and name, and the header's overlapping circles.
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>
#include <cctype>

#include "meeting_windows/meeting_views.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

namespace {

constexpr int CHIP_CIRCLE = 20;
constexpr int CHIP_NAME_MAX = 220;
constexpr int CHIP_H = 28, CHIP_GAP = 6;

// Keys with a number after their first character sort by that number (s2 before s10).
bool key_less(const std::string& a, const std::string& b) {
    auto num = [](const std::string& k) -> std::optional<std::pair<std::string, std::size_t>> {
        if (k.size() < 2 || k.size() > 12) return std::nullopt;
        for (std::size_t i = 1; i < k.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(k[i]))) return std::nullopt;
        return std::make_pair(k.substr(0, 1), std::size_t(std::stoull(k.substr(1))));
    };
    auto na = num(a), nb = num(b);
    if (na && nb && na->first == nb->first)
        return na->second < nb->second || (na->second == nb->second && a < b);
    return a < b;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> people_order(
    const std::map<std::string, std::string>& names) {
    std::vector<std::pair<std::string, std::string>> out(names.begin(), names.end());
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if ((a.first == "me") != (b.first == "me")) return a.first == "me";
        return key_less(a.first, b.first);
    });
    return out;
}

Chips::Chips(QWidget* parent) : QWidget(parent) {
    QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
    p.setHeightForWidth(true);
    setSizePolicy(p);
}

int Chips::arrange(int width, bool place) const {
    int x = 0, y = 0;
    for (QFrame* chip : chips_) {
        QSize s = chip->sizeHint();
        s.setWidth(std::min(s.width(), std::max(1, width)));
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += CHIP_H + CHIP_GAP;
        }
        if (place) chip->setGeometry(x, y, s.width(), CHIP_H);
        x += s.width() + CHIP_GAP;
    }
    return chips_.empty() ? 0 : y + CHIP_H;
}

int Chips::heightForWidth(int w) const {
    return arrange(w, false);
}

QSize Chips::sizeHint() const {
    return {width() > 0 ? width() : 400, arrange(width() > 0 ? width() : 400, false)};
}

QSize Chips::minimumSizeHint() const {
    return {0, chips_.empty() ? 0 : CHIP_H};
}

void Chips::resizeEvent(QResizeEvent*) {
    arrange(width(), true);
}

void Chips::show(const std::map<std::string, std::string>& names) {
    if (names_ && *names_ == names) return;
    names_ = names;
    for (QFrame* chip : chips_) chip->deleteLater();
    chips_.clear();
    QFontMetrics fm(F(12));
    for (const auto& [who, name] : people_order(names)) {
        auto* chip = new QFrame(this);
        chip->setObjectName("chip");
        chip->setStyleSheet(QString("QFrame#chip { background: %1; border-radius: 14px; }").arg(CARD_HI));
        chip->setFixedHeight(CHIP_H);
        auto* h = new QHBoxLayout(chip);
        h->setContentsMargins(4, 4, 12, 4);
        h->setSpacing(6);
        auto* mark = new QLabel(chip);
        AvatarColours c = avatar_colours(who);
        mark->setPixmap(circle(initial(name), c.fill, c.ink, CHIP_CIRCLE));
        mark->setFixedSize(CHIP_CIRCLE, CHIP_CIRCLE);
        h->addWidget(mark);
        QString full = qs(name);
        QString shown = fm.elidedText(full, Qt::ElideRight, CHIP_NAME_MAX);
        auto* label = new QLabel(shown, chip);
        label->setTextFormat(Qt::PlainText);
        label->setFont(F(12));
        label->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(TEXT));
        label->setAccessibleName(full);
        if (shown != full) new Tip(label, name);  // owned by the label
        h->addWidget(label);
        chip->show();
        chips_.push_back(chip);
    }
    updateGeometry();
    arrange(width(), true);
}

std::vector<std::string> Chips::shown() const {
    std::vector<std::string> out;
    if (names_)
        for (const auto& [who, name] : people_order(*names_)) out.push_back(name);
    return out;
}

Avatars::Avatars(QWidget* parent) : QLabel(parent) {
    setStyleSheet("QLabel { background: transparent; }");
    tip_ = new Tip(this, std::function<std::string()>([this] { return tip_text_; }));  // owned by this label
    show(std::map<std::string, std::string>{});
}

void Avatars::show(const std::map<std::string, std::string>& names) {
    if (names_ && *names_ == names) return;
    names_ = names;
    auto people = people_order(names);
    std::vector<Person> marks;
    letters_.clear();
    tip_text_.clear();
    std::size_t keep = people.size() > std::size_t(MAX) ? std::size_t(MAX - 1) : people.size();
    for (std::size_t i = 0; i < people.size(); ++i) {
        if (!tip_text_.empty()) tip_text_ += ", ";
        tip_text_ += people[i].second;
        if (i >= keep) continue;
        AvatarColours c = avatar_colours(people[i].first);
        std::string letter = initial(people[i].second);
        marks.push_back({letter, c.fill, c.ink});
        letters_.push_back(letter);
    }
    if (keep < people.size()) {
        std::string more = "+" + std::to_string(people.size() - keep);
        marks.push_back({more, CARD_HI, MUTED});
        letters_.push_back(more);
    }
    QPixmap pm = stack_image(marks);
    setPixmap(pm);
    setFixedSize(pm.deviceIndependentSize().toSize());
    setAccessibleName(qs(tip_text_));
}

}  // namespace ambrel::meetings
