// The update facility as the application's plugin "updater": when the application is built it
// reads the facility's settings from the configuration (an endpoint that is not https stops
// the build) and keeps them with the build's options and the running version. Afterwards
// build_updater() makes an updater from them, from any thread.
#pragma once

#include <memory>

#include "framework/base/result.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/plugin.hpp"
#include "framework/updater/updater.hpp"

namespace fw {

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(updater::BuildOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "updater"; }
  Status initialize(AppHandle& app) override;

 private:
  updater::BuildOptions options_;
};

// A fresh updater from the settings read at build time. Fails when the application was built
// without the plugin, or with the facility's text when no endpoint is set.
Result<updater::Updater> build_updater(const AppHandle& app);

}  // namespace fw
