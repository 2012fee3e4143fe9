/*
 * Reads the clock style off the locale's short format patterns.
 */
#include "window/locale_clock.h"

namespace ambrel::ui {

namespace {

// A format without its quoted literal text.
QString unquoted(const QString& format) {
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        // Quoted words must go, or the "de" in "d 'de' MMM" would count as a day field.
        if (c == '\'') quoted = !quoted;
        else if (!quoted) out += c;
    }
    return out;
}

}  // namespace

ClockStyle clock_style_of(const QLocale& locale) {
    ClockStyle s;
    QString time = unquoted(locale.timeFormat(QLocale::ShortFormat));
    s.twelve_hour = time.contains('a', Qt::CaseInsensitive);
    QString date = unquoted(locale.dateFormat(QLocale::ShortFormat));
    qsizetype d = date.indexOf('d'), m = date.indexOf('M');
    // "d.M.yy" has d at 0 and M at 2, so day first; "M/d/yy" gives false.
    s.day_first = d >= 0 && m >= 0 && d < m;
    return s;
}

void adopt_system_clock_style() {
    set_clock_style(clock_style_of(QLocale::system()));
}

}  // namespace ambrel::ui
