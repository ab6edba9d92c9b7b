/*
 * Vets an address, then passes it to the opener held in the app's extension; a refusal at either
 * step comes back as an error text.
 */
#include "ui/open_url.h"

#include <QDesktopServices>
#include <QUrl>

#include "ui/app.h"
#include "ui/qstring.h"

namespace ui {

namespace {

class SystemUrlOpener final : public UrlOpener {
 public:
  corvane::Result<void, std::string> open(const std::string& url) override {
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
      return corvane::err("the browser didn't open " + url);
    return {};
  }
};

struct AppUrlOpener {
  explicit AppUrlOpener(App&) {}
  std::unique_ptr<UrlOpener> opener;
};

}  // namespace

std::unique_ptr<UrlOpener> system_url_opener() { return std::make_unique<SystemUrlOpener>(); }

UrlOpener& url_opener(App& app) {
  auto& o = app.extension<AppUrlOpener>();
  // Made on first use, and again after a null was set, so the dereference below always has an
  // object.
  if (!o.opener) o.opener = system_url_opener();
  return *o.opener;
}

// Destroys the previous opener, so references obtained from url_opener before this call dangle.
void set_url_opener(App& app, std::unique_ptr<UrlOpener> opener) {
  app.extension<AppUrlOpener>().opener = std::move(opener);
}

corvane::Result<void, std::string> open_url(App& app, std::string_view url) {
  QUrl parsed(ui::to_qstring(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme();
  if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      parsed.host().isEmpty())
    return corvane::err("not a web address: " + std::string(url));
  return url_opener(app).open(std::string(url));
}

}  // namespace ui
