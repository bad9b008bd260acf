// The layer table of the source tree and the judge of one #include edge against it.
//
//   application   src/ over config/                  may include anything below
//   backends      framework/gtk, framework/headless  core, facilities, base
//   core          framework/core                     facilities, base
//   facilities    framework/{acl,assets,ipc,process,runtime,updater}
//                                                    base, and only the facility edges listed below
//   base          framework/base                     nothing of ours
//
// A file may always include its own folder. Headers outside these folders (generated tables)
// belong to the application and may be included from src/ and config/ only.
// Pure functions; safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace layers {

enum class Layer { Base = 0, Facility = 1, Core = 2, Backend = 3, Config = 4, Application = 5 };

// Where a path of the tree stands: its layer and its unit (the folder that owns it).
struct Place {
  Layer layer;
  std::string unit;  // e.g. "framework/ipc", "src", "config", "generated"
};

inline constexpr std::array<std::string_view, 6> kFacilities = {"acl", "assets", "ipc", "process", "runtime",
                                                                "updater"};
inline constexpr std::array<std::string_view, 2> kBackends = {"gtk", "headless"};

// Edges between two facilities that the design asks for; every other one is refused.
struct Edge {
  std::string_view from;
  std::string_view to;
  std::string_view why;
};
inline constexpr std::array<Edge, 2> kFacilityEdges = {{
    {"framework/ipc", "framework/acl", "the IPC router's access step is the access check"},
    {"framework/process", "framework/runtime", "children are read and awaited on the async runtime"},
}};

// The place of a path relative to the source root ("framework/ipc/router.hpp"); nothing for
// paths outside the layered folders (tests, tools of the build).
inline std::optional<Place> place_of(std::string_view path) {
  auto starts = [&](std::string_view prefix) { return path.starts_with(prefix); };
  if (starts("src/")) return Place{Layer::Application, "src"};
  if (starts("config/")) return Place{Layer::Config, "config"};
  if (!starts("framework/")) return std::nullopt;
  std::string_view rest = path.substr(std::string_view("framework/").size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view folder = rest.substr(0, slash);
  std::string unit = "framework/" + std::string(folder);
  if (folder == "base") return Place{Layer::Base, unit};
  if (folder == "core") return Place{Layer::Core, unit};
  if (std::ranges::find(kFacilities, folder) != kFacilities.end()) return Place{Layer::Facility, unit};
  if (std::ranges::find(kBackends, folder) != kBackends.end()) return Place{Layer::Backend, unit};
  return std::nullopt;
}

inline std::string_view layer_name(Layer layer) {
  switch (layer) {
    case Layer::Base: return "base";
    case Layer::Facility: return "facility";
    case Layer::Core: return "core";
    case Layer::Backend: return "backend";
    case Layer::Config: return "config";
    case Layer::Application: return "application";
  }
  return "?";
}

template <std::size_t N>
const Edge* find_edge(const std::array<Edge, N>& edges, std::string_view from, std::string_view to) {
  for (const Edge& edge : edges) {
    if (edge.from == from && edge.to == to) return &edge;
  }
  return nullptr;
}

// Why the file at `from` may not include `included` (both relative to the source root), or
// nothing when the layer table allows the edge.
inline std::optional<std::string> refusal(std::string_view from, std::string_view included) {
  std::optional<Place> source = place_of(from);
  if (!source) return std::nullopt;  // not a layered file
  std::optional<Place> target = place_of(included);
  if (!target) {
    // A generated header of the build, which only the application makes and uses.
    if (source->layer >= Layer::Config && included.find('/') == std::string_view::npos) return std::nullopt;
    return std::string(layer_name(source->layer)) + " file includes \"" + std::string(included) +
           "\", which is outside the layered tree";
  }
  if (source->unit == target->unit) return std::nullopt;
  if (target->layer < source->layer) {
    return std::nullopt;
  }
  if (target->layer == Layer::Facility && source->layer == Layer::Facility &&
      find_edge(kFacilityEdges, source->unit, target->unit)) {
    return std::nullopt;
  }
  std::string text = std::string(layer_name(source->layer)) + " " + source->unit + " may not include " +
                     std::string(layer_name(target->layer)) + " " + target->unit;
  if (target->layer > source->layer) text += " (an upward edge)";
  return text;
}

}  // namespace layers
