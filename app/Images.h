#pragma once
// The application's named images, drawn from code (no image files to ship or
// to lose): status item looks and animation frames, tab bar and transfers
// icons, the warning triangle and the list and pop-up button pictures.
// Main thread only (QPixmap).
#include <QPixmap>
#include <QString>

namespace Vantrel {

// The image named `name`, or a null pixmap when there is none by that name.
QPixmap vnt_imageNamed(const QString& name);

// The same image recoloured to `color` keeping its shape (a template image as
// the desktop would show it).
QPixmap vnt_templateImage(const QPixmap& image, const QColor& color);

}  // namespace Vantrel
