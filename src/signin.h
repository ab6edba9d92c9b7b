// The device-code sign-in of a signed-out root: the code shown, the page opened in the browser,
// the service polled every 2 s until the request is approved, denied or runs out.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "api/records_login.h"
#include "ui/app.h"

namespace corvane_desktop::main {

inline constexpr std::chrono::seconds kPollEvery{2};
inline constexpr std::chrono::seconds kDefaultSignInLifetime{600};

// How long a sign-in request stays open: its "expiresIn", or 600 s when that is absent, negative,
// not finite or longer than a day.
std::chrono::steady_clock::duration sign_in_lifetime(std::optional<double> expires_in);

// Opens the request's page in the browser, only when it lies under `base_url` and "/" and is a web
// address with a host; false when it did not open. "Open the page again" comes here too.
bool open_sign_in_page(ui::App& app, const std::string& base_url, const api::LoginStart& start);

}  // namespace corvane_desktop::main
