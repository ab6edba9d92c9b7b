/*
 * Opens the system file dialog without blocking and hands its outcome to a callback shared by two
 * dialog signals, so the first to fire takes it. The free functions reach a prompt kept per App,
 * which can be replaced between requests.
 */
#include "ui/prompt.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QPointer>

#include "ui/app.h"
#include "ui/window.h"

namespace ui {

namespace {

class SystemPathPrompt final : public PathPrompt {
 public:
  void prompt_for_paths(const PathPromptOptions& options, Window* parent, PathPromptAnswer answer) override {
    QWidget* owner = parent ? parent->qt_window() : nullptr;
    auto* dialog = new QFileDialog(owner, QString::fromStdString(options.prompt));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Folder mode needs directories without files; with both set, files are picked. The multiple
    // flag matters only in file mode.
    if (options.directories && !options.files) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
      dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!options.prompt.empty()) dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
    // One answer whatever happens: chosen files, or a rejection (cancel, close, the parent going).
    auto shared = std::make_shared<PathPromptAnswer>(std::move(answer));
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [shared](const QStringList& files) {
      if (!*shared) return;
      std::vector<std::string> paths;
      for (const QString& f : files) paths.push_back(f.toStdString());
      // Emptied before the call, so the destroyed handler finds nothing left to answer. A
      // moved-from std::function isn't guaranteed to be empty, hence the explicit null.
      auto a = std::move(*shared);
      *shared = nullptr;
      a(std::move(paths));
    });
    // Closing deletes the dialog, as does deleting its owner, so a request without chosen files
    // ends here.
    QObject::connect(dialog, &QObject::destroyed, [shared] {
      if (!*shared) return;
      auto a = std::move(*shared);
      *shared = nullptr;
      a(std::nullopt);
    });
    dialog->open();
  }
};

struct AppPathPrompt {
  explicit AppPathPrompt(App&) {}
  std::unique_ptr<PathPrompt> prompt;
};

}  // namespace

std::unique_ptr<PathPrompt> system_path_prompt() { return std::make_unique<SystemPathPrompt>(); }

void prompt_for_paths(App& app, const PathPromptOptions& options, Window* parent, PathPromptAnswer answer) {
  auto& p = app.extension<AppPathPrompt>();
  // Created on first use; after a null prompt is set, the next request brings the system dialog
  // back.
  if (!p.prompt) p.prompt = system_path_prompt();
  p.prompt->prompt_for_paths(options, parent, std::move(answer));
}

void set_path_prompt(App& app, std::unique_ptr<PathPrompt> prompt) {
  app.extension<AppPathPrompt>().prompt = std::move(prompt);
}

}  // namespace ui
