#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_configuration.h"

namespace dunap::host {
namespace {

// Every file the process's font configuration offers for a family.
std::vector<std::string> filesOf(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    std::vector<std::string> files;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            files.emplace_back(reinterpret_cast<const char*>(file));
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return files;
}

// The icon font comes from its TrueType file alone: the package's WOFF and WOFF2 copies,
// which the toolkit would decompress at every start, are left out. Other fonts stay.
TEST(FontConfiguration, IconFontOnlyFromItsTrueTypeFile) {
    std::thread reading = warmFontConfiguration();
    ASSERT_TRUE(reading.joinable());
    reading.join();
    EXPECT_EQ(filesOf("Material Icons"),
              std::vector<std::string>{"/usr/share/fonts/truetype/material-design-icons-iconfont/"
                                       "MaterialIcons-Regular.ttf"});
    EXPECT_EQ(filesOf("Noto Color Emoji"),
              std::vector<std::string>{"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"});
    FcFini();  // as the toolkit does at its end: the configuration's blocks are freed
}

}  // namespace
}  // namespace dunap::host
