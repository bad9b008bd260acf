/*
 * Holds the single process-wide page probe in a function-local static that set_page_probe
 * replaces.
 */
#include "framework/gtk/page_probe.hpp"

namespace fw::gtk {
namespace {
PageProbe& probe_slot() {
  static PageProbe probe;
  return probe;
}
}  // namespace

void set_page_probe(PageProbe probe) { probe_slot() = std::move(probe); }
const PageProbe& page_probe() { return probe_slot(); }

}  // namespace fw::gtk
