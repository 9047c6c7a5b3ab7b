// The font list through fontconfig: the system's, the machine's and the
// user's font folders as fontconfig's configuration names them.
#include <fontconfig/fontconfig.h>

#include <memory>

#include "base/error.hpp"
#include "platform/fonts.hpp"

namespace velmor::platform {

namespace {
struct ConfigDestroy {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDestroy {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDestroy {
  void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetDestroy {
  void operator()(FcFontSet* f) const { FcFontSetDestroy(f); }
};
}  // namespace

std::vector<std::string> font_face_families() {
  // A configuration of our own, so that a font installed since the last call
  // is seen and no global state is shared with other threads.
  std::unique_ptr<FcConfig, ConfigDestroy> config(FcInitLoadConfigAndFonts());
  if (!config) throw CommandError("The system font list could not be read.");
  std::unique_ptr<FcPattern, PatternDestroy> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDestroy> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!pattern || !objects) throw CommandError("The system font list could not be read.");
  std::unique_ptr<FcFontSet, FontSetDestroy> fonts(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!fonts) throw CommandError("The system font list could not be read.");

  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(fonts->nfont));
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr) {
      out.emplace_back(reinterpret_cast<const char*>(family));
    }
  }
  return out;
}

}  // namespace velmor::platform
