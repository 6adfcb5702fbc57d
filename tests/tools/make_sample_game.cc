// Writes the sample game of the README's run command: a placeholder
// RPG_RT.exe and a handful of typical images, some of which convert, some of
// which have too many colours and one of which is already paletted.
//
//   quillmere_make_sample_game samples/game
#include <cstdio>
#include <filesystem>
#include <string>

#include "sample_images.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace quillmere::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path game = argv[1];
  auto put = [&](const std::string& relative, const Bytes& bytes) {
    fs::create_directories((game / relative).parent_path());
    writeFile(game / relative, bytes);
    std::printf("%8zu  %s\n", bytes.size(), relative.c_str());
  };
  const std::string placeholder =
      "Placeholder for the game's runtime: quillmere only checks that it exists.\n";
  put("RPG_RT.exe", Bytes(placeholder.begin(), placeholder.end()));
  put("Charset/hero.png", encodeSample(makeCharset(1)));
  put("Chipset/world.png", encodeSample(makeChipset(2)));
  put("FaceSet/faces.png", encodeSample(makeFaceSet(3, true)));  // too many colours
  put("Panorama/sky.png", encodeSample(makePanorama(4, false)));
  put("Panorama/sunset.png", encodeSample(makePanorama(5, true)));  // too many colours
  put("Picture/title.png", encodeSample(makePicture(6)));
  put("System/system.png", makePalettedSystem(7));  // already paletted
  return 0;
}
