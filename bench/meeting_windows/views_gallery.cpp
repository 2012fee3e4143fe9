// Pictures of the meeting view kit, for a person to look at: each component rendered offscreen into a
// PNG in the folder given. Not a test. Usage: views_gallery FOLDER (with QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>

#include "meeting_windows/meeting_views.h"
#include "meetings/meeting_render.h"

using namespace ambrel;
using namespace ambrel::meetings;

namespace {

QString out;

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void save(QWidget* w, const char* name, int zoom = 1) {
    settle();
    QImage img = w->grab().toImage();
    if (zoom > 1) img = img.scaled(img.size() * zoom, Qt::KeepAspectRatio, Qt::FastTransformation);
    QString path = out + "/" + name;
    std::printf("%s %s\n", img.save(path) ? "wrote" : "could not write", qPrintable(path));
}

QWidget* page(int w, int h, const char* colour = BG) {
    auto* p = new QWidget();
    p->setAttribute(Qt::WA_StyledBackground);
    p->setStyleSheet(QString("QWidget#page { background: %1; }").arg(colour));
    p->setObjectName("page");
    p->resize(w, h);
    return p;
}

Json line(long long id, const std::string& who, double at, const std::string& text,
          const std::string& name = "") {
    return Json{{"id", id}, {"who", who}, {"name", name}, {"at", at}, {"text", text}};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: views_gallery FOLDER\n");
        return 2;
    }
    out = argv[1];

    {  // Buttons, icons and marks.
        QWidget* p = page(620, 250);
        auto* v = new QVBoxLayout(p);
        auto* row1 = new QHBoxLayout();
        row1->addWidget(button(p, "Start meeting", {}, true));
        row1->addWidget(button(p, "End meeting", {}, false, true, std::nullopt, 30));
        row1->addWidget(button(p, "Copy", {}));
        Button* off = button(p, "Disabled", {}, true);
        off->setEnabled(false);
        row1->addWidget(off);
        Button* close = button(p, "Close", {}, false, true);
        close->set_colours(CARD_HI, LINE);
        row1->addWidget(close);
        row1->addStretch(1);
        v->addLayout(row1);
        auto* row2 = new QHBoxLayout();
        for (const auto& k : ICON_KINDS()) row2->addWidget(icon_button(p, k, {}, k));
        row2->addStretch(1);
        v->addLayout(row2);
        auto* row3 = new QHBoxLayout();
        for (const auto& k : ICON_KINDS()) row3->addWidget(icon_button(p, k, {}, k, 30, MUTED, false));
        row3->addStretch(1);
        v->addLayout(row3);
        auto* row4 = new QHBoxLayout();
        for (int n = 0; n <= 3; ++n) {
            auto* l = new QLabel(p);
            l->setPixmap(level_icon(n));
            row4->addWidget(l);
        }
        for (const auto& [who, name] :
             std::vector<std::pair<std::string, std::string>>{{"me", "Priya"},
                                                              {"s1", "Tamsin"},
                                                              {"s2", "Speaker 2"},
                                                              {"s3", "Bo"},
                                                              {"x", "Guest"},
                                                              {"s12", "speaker 12"}}) {
            auto* l = new QLabel(p);
            AvatarColours c = avatar_colours(who);
            l->setPixmap(circle(initial(name), c.fill, c.ink, 24, 4));
            row4->addWidget(l);
        }
        auto* mark = new QLabel(p);
        mark->setPixmap(advisor_mark(24));
        row4->addWidget(mark);
        auto* people = new Avatars(p);
        people->show({{"me", "Priya"},
                      {"s1", "Tamsin"},
                      {"s2", "Speaker 2"},
                      {"s3", "Al"},
                      {"s4", "Cy"},
                      {"s5", "Di"}});
        row4->addWidget(people);
        row4->addStretch(1);
        v->addLayout(row4);
        auto* chips = new Chips(p);
        chips->show({{"me", "Priya Nair (me)"},
                     {"s1", "Tamsin"},
                     {"s2", "<b>Speaker</b> &amp; 2"},
                     {"s3", std::string(300, 'W')}});
        v->addWidget(chips);
        v->addWidget(hline(p, EDGE));
        v->addStretch(1);
        p->show();
        save(p, "kit.png", 2);
    }
    {  // The notes.
        QWidget* p = page(460, 420);
        auto* v = new QVBoxLayout(p);
        auto* notes = new NotesView(p);
        v->addWidget(notes);
        notes->render(
            "About: The team reviewed the launch plan and agreed on a date.\n"
            "Key points:\n- Budget is approved for the second quarter, with a small reserve for the events "
            "that "
            "marketing still wants to add later in the year.\n- Hiring two engineers\n"
            "Action items:\n- Priya: book the room for the review (next Tuesday).\n- Send the deck to "
            "everyone\n"
            "- Tamsin: call the bank about the loan terms and the overdraft that was discussed (Friday)\n"
            "Decisions:\n- Ship on Monday\nOpen questions:\n- Who owns the <b>press</b> release?");
        p->show();
        save(p, "notes.png");
        notes->render("");
        save(p, "notes_empty.png");
        notes->render("Just some text the server wrote\nwithout any headings\n- and a dash line");
        save(p, "notes_plain.png");
    }
    {  // The transcript.
        QWidget* p = page(520, 420);
        auto* v = new QVBoxLayout(p);
        auto* t = new TranscriptView(p);
        v->addWidget(t);
        p->show();
        save(p, "transcript_empty.png");
        t->render(Json::array(
            {line(1, "s1", 3, "Shall we start? I think everyone is here now.", "Tamsin"),
             line(2, "s1", 14, "First item is the launch date."),
             line(3, "me", 40, "I'd like to move it to Monday, if the team agrees.", "Priya (me)"),
             line(4, "s2", 62,
                  "Works for me. Marketing needs two more days for the press release, so Monday is better "
                  "anyway.",
                  "Speaker 2"),
             line(5, "s3", 90, "Agreed.", "<b>Al</b> &amp; co"),
             line(6, "s4", 120, "One long name.", std::string(2000, 'N')),
             line(7, "x", 150, "A guest without a number.", "Guest")}));
        t->show_partial("them", "and then we could");
        t->show_partial("me", "right");
        save(p, "transcript.png");
    }
    {  // The advisor chat.
        QWidget* p = page(460, 520);
        auto* ask = new AskView(p, [](const std::string&) {});
        ask->pack();
        p->show();
        settle();
        save(p, "ask_empty.png");
        ask->load(Json::array(
            {{{"role", "me"}, {"text", "What did she mean about the board?"}, {"ts", "2026-03-03 14:20:00"}},
             {{"role", "ai"},
              {"text",
               "## Board\nShe meant the **board meeting** on Friday:\n- the budget needs sign-off\n"
               "2) the hiring plan goes **first**\nAn odd ** mark stays."},
              {"ts", "2026-03-03 14:20:05"}},
             {{"role", "me"}, {"text", std::string(1000, 'q')}, {"ts", "2026-03-03 14:21:00"}}}));
        ask->entry()->setText("What should I ask next?");
        ask->submit();
        save(p, "ask_thinking.png");
        ask->answered(std::nullopt,
                      std::string("Can't reach the Ambrel server. Check the internet connection."));
        save(p, "ask_error.png");
        QWidget* q = page(460, 300);
        auto* grey =
            new AskView(q, {}, "Ask anything about this meeting, for example \"What did Tamsin promise?\"",
                        false, {"Summarize it", "Action items", "What should I follow up on?"});
        grey->pack();
        q->show();
        save(q, "ask_library.png");
    }
    {  // The tooltip and the dialog's look.
        QWidget* p = page(200, 60);
        p->show();
        Tip tip(p, "Mute your mic in this meeting");
        tip.show_now();
        if (tip.shown()) save(tip.shown(), "tip.png", 2);
    }
    {  // The input dialog, grabbed while it waits for an answer.
        QTimer::singleShot(100, [] {
            if (QWidget* d = QApplication::activeModalWidget()) {
                save(d, "dialog.png", 2);
                QMetaObject::invokeMethod(d, "reject");
            }
        });
        ask_name(nullptr, "<b>Speaker 2</b> with a rather long name that goes on", "s2");
        QTimer::singleShot(100, [] {
            if (QWidget* d = QApplication::activeModalWidget()) {
                save(d, "dialog_long.png");
                QMetaObject::invokeMethod(d, "reject");
            }
        });
        ask_name(nullptr, std::string(2000, 'N'), "s3");
    }
    return 0;
}
