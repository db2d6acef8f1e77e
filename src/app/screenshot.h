// One picture of the program's windows, for the documentation.
#pragma once

#include <QImage>
#include <QList>

class QWidget;

namespace torvin {

// The windows side by side, left to right, each under a caption with its title.
QImage grabWindows(const QList<QWidget*>& windows);

} // namespace torvin
