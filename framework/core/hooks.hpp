// The application's hooks. All are called on the main thread. An exception that leaves a hook
// ends the process through the fatal path (exit code 101): the application's state is then
// unknown, and the toolkit's callbacks must not be unwound. A command handler is different:
// what it throws rejects that one call, whose page awaits the answer.
#pragma once

#include <functional>

#include "framework/core/events.hpp"
#include "framework/core/menu.hpp"
#include "framework/base/result.hpp"

namespace fw {

class AppHandle;
class WebviewWindow;
struct InvokeRequest;

using MenuBuilderHook = std::function<Result<Menu>(AppHandle&)>;
using MenuEventHook = std::function<void(AppHandle&, const MenuEvent&)>;
using PageLoadHook = std::function<void(AppHandle&, WebviewWindow&, const PageLoadEvent&)>;
using WindowEventHook = std::function<void(AppHandle&, WebviewWindow&, WindowEvent&)>;
// Takes the call over; returns false when it knows no such command (the router then answers
// "Command {} not found" unless the handler answered anyway).
using InvokeHandler = std::function<bool(InvokeRequest&)>;
using SetupHook = std::function<Status(AppHandle&)>;
using RunEventHook = std::function<void(AppHandle&, RunEvent&)>;

}  // namespace fw
