// The clock style of a locale (12- or 24-hour, day or month first), for every time and date the
// program writes.
#pragma once

#include <QLocale>

#include "core/local_format.h"

namespace ambrel::ui {

ClockStyle clock_style_of(const QLocale& locale);
// Takes the desktop's locale for the whole program; called once the toolkit runs.
void adopt_system_clock_style();

}  // namespace ambrel::ui
