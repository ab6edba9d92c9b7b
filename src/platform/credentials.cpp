#include "platform/credentials.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Every keychain job runs on one worker thread of its own, with its own event loop, and the
// caller waits for the job's result. QtKeychain's jobs are asynchronous and queue through an
// executor bound to the thread that first used it; one long-lived thread keeps that executor alive
// and reachable, and a caller on the UI thread blocks instead of spinning a nested event loop that
// would run unrelated UI events in the middle of its call.
class KeychainThread {
 public:
  static KeychainThread* get() {
    std::lock_guard hold(mutex_);
    if (!instance_) {
      instance_ = new KeychainThread;
      qAddPostRoutine(&KeychainThread::shut_down);  // before the application object goes
    }
    return instance_;
  }

  void post(std::function<void()> task) {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
  }

 private:
  KeychainThread() {
    thread_.setObjectName(QStringLiteral("credentials"));
    context_ = new QObject;
    context_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
  }

  static void shut_down() {
    std::lock_guard hold(mutex_);
    if (!instance_) return;
    instance_->thread_.quit();
    instance_->thread_.wait();
    delete instance_;
    instance_ = nullptr;
  }

  QThread thread_;
  QObject* context_ = nullptr;
  static inline std::mutex mutex_;
  static inline KeychainThread* instance_ = nullptr;
};

struct Outcome {
  QKeychain::Error error = QKeychain::NoError;
  QString message;
  QString text;
};

// Runs the job that `make` creates on the keychain thread and waits for it.
Outcome run(std::function<QKeychain::Job*()> make) {
  if (!QCoreApplication::instance()) {
    return {QKeychain::OtherError, QStringLiteral("the credential store needs the application object"), {}};
  }
  auto done = std::make_shared<std::promise<Outcome>>();
  auto result = done->get_future();
  KeychainThread::get()->post([make = std::move(make), done] {
    QKeychain::Job* job = make();
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* finished) {
      Outcome out{finished->error(), finished->errorString(), {}};
      if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) out.text = read->textData();
      done->set_value(std::move(out));
      finished->deleteLater();
    });
    job->start();
  });
  return result.get();
}

CredentialError error_of(const Outcome& out) {
  if (out.error == QKeychain::EntryNotFound) {
    return {CredentialError::Kind::NotFound, "no such credential"};
  }
  std::string message = out.message.toStdString();
  if (message.empty()) message = "credential store error " + std::to_string(static_cast<int>(out.error));
  return {CredentialError::Kind::Failed, std::move(message)};
}

class KeychainStore final : public CredentialStore {
 public:
  corvane::Result<std::string, CredentialError> read(const std::string& service, const std::string& user) override {
    Outcome out = run([service = QString::fromStdString(service), user = QString::fromStdString(user)] {
      auto* job = new QKeychain::ReadPasswordJob(service);
      job->setKey(user);
      return job;
    });
    if (out.error != QKeychain::NoError) return corvane::err(error_of(out));
    return out.text.toStdString();
  }

  corvane::Result<void, CredentialError> write(const std::string& service, const std::string& user,
                                               const std::string& secret) override {
    Outcome out = run([service = QString::fromStdString(service), user = QString::fromStdString(user),
                       secret = QString::fromStdString(secret)] {
      auto* job = new QKeychain::WritePasswordJob(service);
      job->setKey(user);
      job->setTextData(secret);
      return job;
    });
    if (out.error != QKeychain::NoError) return corvane::err(error_of(out));
    return {};
  }

  corvane::Result<void, CredentialError> remove(const std::string& service, const std::string& user) override {
    Outcome out = run([service = QString::fromStdString(service), user = QString::fromStdString(user)] {
      auto* job = new QKeychain::DeletePasswordJob(service);
      job->setKey(user);
      return job;
    });
    if (out.error != QKeychain::NoError) return corvane::err(error_of(out));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> system_credential_store() { return std::make_unique<KeychainStore>(); }

}  // namespace platform
