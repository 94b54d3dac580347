#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>

#include "platform/ui/linux/QtOpenPanel.h"

namespace Vantrel::Platform {
namespace {

// The toolkit's own dialog (the desktop's cannot take files and folders at
// once): Open takes what is selected, files and folders alike, when it all
// exists; a double click still goes into a folder.
class FilesAndFoldersDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList chosen = selectedFiles();
    const bool allThere =
        !chosen.isEmpty() && std::all_of(chosen.begin(), chosen.end(), [](const QString& f) { return QFileInfo::exists(f); });
    if (!allThere) return QFileDialog::accept();  // its own handling of typed names
    chosen_ = chosen;
    QDialog::accept();
  }
  QStringList chosen() const { return chosen_.isEmpty() ? selectedFiles() : chosen_; }

 private:
  QStringList chosen_;
};

class QtOpenPanel : public OpenPanel {
 public:
  ~QtOpenPanel() override { close(); }

  void begin(const std::string& title, Done done) override {
    close();
    dialog_ = new FilesAndFoldersDialog(nullptr, QString::fromStdString(title));
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setFileMode(QFileDialog::ExistingFiles);
    auto shared = std::make_shared<Done>(std::move(done));
    QObject::connect(dialog_, &QFileDialog::finished, dialog_, [this, shared](int result) {
      std::optional<std::vector<std::string>> paths;
      if (result == QDialog::Accepted && dialog_) {
        paths.emplace();
        for (const QString& f : dialog_->chosen()) paths->push_back(f.toStdString());
      }
      dialog_ = nullptr;
      if (*shared) (*shared)(paths);
    });
    dialog_->open();
  }

  void close() override {
    if (!dialog_) return;
    QPointer<FilesAndFoldersDialog> d = dialog_;
    dialog_ = nullptr;
    QObject::disconnect(d, &QFileDialog::finished, nullptr, nullptr);
    d->close();
  }

 private:
  QPointer<FilesAndFoldersDialog> dialog_;
};

}  // namespace

std::unique_ptr<OpenPanel> makeOpenPanel() { return std::make_unique<QtOpenPanel>(); }

}  // namespace Vantrel::Platform
