// What the settings page's files share.
#pragma once

#include <QLabel>
#include <QString>

namespace ambrel::ui {

void set_wrapped(QLabel* l, const QString& text);

}  // namespace ambrel::ui
