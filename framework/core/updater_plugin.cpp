/*
 * Reads the "updater" entry of the configuration when the plugin initialises, adds the build
 * options and the running version, and stores the result as shared managed state of the
 * application. build_updater later finds that state and creates an updater from the same immutable
 * settings.
 */
#include "framework/core/updater_plugin.hpp"

#include "framework/core/app_core.hpp"
#include "framework/core/context.hpp"

namespace fw {
namespace {

// Held as managed state so any thread can reach the settings through the app handle.
struct UpdaterPluginSettings {
  std::shared_ptr<const updater::UpdaterSettings> settings;
};

}  // namespace

Status UpdaterPlugin::initialize(AppHandle& app) {
  const auto& plugins = app.config().plugins;
  auto entry = plugins.find("updater");
  // A missing "updater" entry is parsed as an empty object, so the parser decides whether no
  // settings is acceptable.
  auto parsed = updater::parse_updater_settings(entry == plugins.end() ? nlohmann::ordered_json::object() : *entry);
  if (!parsed) return fail(parsed.error());
  parsed->build = options_;
  parsed->current_version = app.package_info().version;
  app.core().states.manage(std::make_shared<UpdaterPluginSettings>(
      UpdaterPluginSettings{std::make_shared<const updater::UpdaterSettings>(std::move(*parsed))}));
  return {};
}

Result<updater::Updater> build_updater(const AppHandle& app) {
  auto held = app.try_state<UpdaterPluginSettings>();
  if (!held) return fail("the updater facility was not added to the application");
  return updater::Updater::create(held->settings);
}

}  // namespace fw
