#include <QFileDialog>
#include <QPointer>

#include "platform/ui/linux/QtFolderPanel.h"

namespace Vantrel::Platform {
namespace {

class QtFolderPanel : public FolderPanel {
 public:
  ~QtFolderPanel() override { close(); }

  void begin(const std::string& title, Validate validate, Done done) override {
    close();
    // Deleted by hand once done: with WA_DeleteOnClose the dialog reopened after a
    // refused folder would be deleted under the user's eyes.
    dialog_ = new QFileDialog(nullptr, QString::fromStdString(title));
    dialog_->setFileMode(QFileDialog::Directory);
    dialog_->setOption(QFileDialog::ShowDirsOnly, true);
    dialog_->setOption(QFileDialog::ReadOnly, true);  // no new folders
    auto shared = std::make_shared<Done>(std::move(done));
    QObject::connect(dialog_, &QFileDialog::finished, dialog_, [this, validate, shared](int result) {
      std::optional<std::string> folder;
      if (result == QDialog::Accepted && dialog_ && !dialog_->selectedFiles().isEmpty()) {
        folder = dialog_->selectedFiles().first().toStdString();
        if (validate && !validate(*folder)) {
          dialog_->open();  // refused: the user picks again
          return;
        }
      }
      dialog_->deleteLater();
      dialog_ = nullptr;
      if (*shared) (*shared)(folder);
    });
    dialog_->open();
  }

  void close() override {
    if (!dialog_) return;
    QPointer<QFileDialog> d = dialog_;
    dialog_ = nullptr;
    QObject::disconnect(d, &QFileDialog::finished, nullptr, nullptr);
    d->close();
    d->deleteLater();
  }

 private:
  QPointer<QFileDialog> dialog_;
};

}  // namespace

std::unique_ptr<FolderPanel> makeFolderPanel() { return std::make_unique<QtFolderPanel>(); }

}  // namespace Vantrel::Platform
