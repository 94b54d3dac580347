/*
 * Fills a small bordered panel of two labels, a name above a size, from the paths it is given. A
 * single path goes through setFilePath, which asks the disk whether it is a folder and how large
 * it is; several paths are listed by name with a count, without touching the disk. Both setters
 * load the view first, because the labels exist only after loadView, and the panel stays hidden
 * until a path is set.
 */
#include "app/views/FileInfoViewController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>

#include "app/ByteCountFormatter.h"
#include "app/VNTView.h"

namespace Vantrel {
namespace {

// Drops the folders and the last extension, so "/tmp/Mix.tar.gz" gives "Mix.tar".
QString baseName(const std::string& path) {
  return QString::fromStdString(std::filesystem::path(path).stem().string());
}

}  // namespace

QWidget* FileInfoViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("FileInfo");
  view->setBorderColor(QColor(151, 151, 151));
  view->setBorderCornerRadius(0);
  view->setBorderWidth(1);
  view->setBackgroundColor(QColor(255, 255, 255, int(0.95 * 255)));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(10, 4, 10, 4);
  layout->setSpacing(0);
  nameLabel_ = new QLabel(view);
  nameLabel_->setTextFormat(Qt::PlainText);  // a file's name, whatever characters it has
  sizeLabel_ = new QLabel(view);
  QFont font(QStringLiteral("Muli"));
  font.setPixelSize(12);
  nameLabel_->setFont(font);
  font.setPixelSize(11);
  sizeLabel_->setFont(font);
  QPalette pal = sizeLabel_->palette();
  pal.setColor(QPalette::WindowText, QColor(151, 151, 151));
  sizeLabel_->setPalette(pal);
  layout->addWidget(nameLabel_);
  layout->addWidget(sizeLabel_);
  view->hide();
  return view;
}

void FileInfoViewController::setFilePaths(const std::optional<std::vector<std::string>>& paths) {
  filePaths_ = paths;
  view();
  const size_t n = paths ? paths->size() : 0;
  // A list of one also sets filePath_, while an empty or longer list clears it.
  if (n == 1) return setFilePath(paths->front());
  filePath_.reset();
  if (n == 0) {
    nameLabel_->clear();
    sizeLabel_->clear();
    return;
  }
  QStringList names;
  for (const auto& p : *paths) names << baseName(p);
  nameLabel_->setText(names.join(", "));
  sizeLabel_->setText(QCoreApplication::translate("Localizable", "%lu files").replace("%lu", QString::number(n)));
  view()->show();
}

void FileInfoViewController::setFilePath(const std::optional<std::string>& path) {
  filePath_ = path;
  view();
  if (!path) {
    nameLabel_->clear();
    sizeLabel_->clear();
    view()->hide();
    return;
  }
  nameLabel_->setText(baseName(*path));
  // The error_code overloads report a missing or unreadable file without throwing, so the name set
  // above is still shown.
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (!ec) {
    if (std::filesystem::is_directory(status)) {
      sizeLabel_->clear();
    } else {
      const auto size = std::filesystem::file_size(*path, ec);
      // An unreadable size leaves the label as it was.
      if (!ec) sizeLabel_->setText(QString::fromStdString(sizeFormatWithInt(static_cast<int64_t>(size))));
    }
  }
  view()->show();
}

}  // namespace Vantrel
