#include <QFileDialog>
#include <QPointer>

#include <memory>

#include "platform/ui/linux/QtOpenPanel.h"

namespace Vantrel::Platform {
namespace {

class QtOpenPanel : public OpenPanel {
 public:
  ~QtOpenPanel() override { close(); }

  void begin(const std::string& title, Done done) override {
    close();
    dialog_ = new QFileDialog(nullptr, QString::fromStdString(title));
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->setFileMode(QFileDialog::ExistingFiles);
    auto shared = std::make_shared<Done>(std::move(done));
    QObject::connect(dialog_, &QFileDialog::finished, dialog_, [this, shared](int result) {
      std::optional<std::vector<std::string>> paths;
      if (result == QDialog::Accepted && dialog_) {
        paths.emplace();
        for (const QString& f : dialog_->selectedFiles()) paths->push_back(f.toStdString());
      }
      dialog_ = nullptr;
      if (*shared) (*shared)(paths);
    });
    dialog_->open();
  }

  void close() override {
    if (!dialog_) return;
    QPointer<QFileDialog> d = dialog_;
    dialog_ = nullptr;
    QObject::disconnect(d, &QFileDialog::finished, nullptr, nullptr);
    d->close();
  }

 private:
  QPointer<QFileDialog> dialog_;
};

}  // namespace

std::unique_ptr<OpenPanel> makeOpenPanel() { return std::make_unique<QtOpenPanel>(); }

}  // namespace Vantrel::Platform
