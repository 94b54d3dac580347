/*
 * Fills a pane with nothing but its name, centred in 14-point type. The layout resizes the label
 * along with the returned view, which owns it.
 */
#include "app/ViewController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Vantrel {

QWidget* PlaceholderPane::loadView() {
  auto* view = new QWidget;
  view->setObjectName(QString::fromStdString(name_));
  auto* layout = new QVBoxLayout(view);
  auto* label = new QLabel(QString::fromStdString(name_), view);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSize(14);
  label->setFont(font);
  layout->addWidget(label);
  return view;
}

}  // namespace Vantrel
