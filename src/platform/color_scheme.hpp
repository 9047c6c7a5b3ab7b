#pragma once
// The desktop's light-or-dark preference, as the settings portal publishes it
// (the appearance namespace's "color-scheme").
#include <glib.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmor::platform {

// true for "prefer dark", false for "prefer light", nothing for "no
// preference" or a value of another type. Takes the value as either portal
// method answers it (ReadOne's value, or Read's value wrapped once more).
std::optional<bool> color_scheme_prefers_dark(GVariant* value);

// Reads the preference once and then follows its changes, calling `changed`
// on the thread-default main context of the caller with every answer. Nothing
// is called where no portal runs. Everything happens asynchronously: the
// start never waits on the bus. Dropping the answer stops the following.
class ColorSchemeWatch {
 public:
  virtual ~ColorSchemeWatch() = default;
};
std::unique_ptr<ColorSchemeWatch> follow_color_scheme(std::function<void(std::optional<bool> dark)> changed);

}  // namespace velmor::platform
