// Shared by the tests of convertFileInPlace: sample files, the disk state of
// a path, and a fault hook that fails one chosen operation and records all.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "converted.h"
#include "fix.h"
#include "platform/fault.h"
#include "png_builder.h"
#include "temp_dir.h"

namespace quillmere::fixtest {

namespace fs = std::filesystem;
using test::Bytes;
using test::contents;
using test::convertedBytes;
using test::ScopedTempDir;
using test::writeFile;

// A small true-colour image with a handful of colours, so that it converts.
inline Bytes trueColourPng(int colours = 5) {
  const uint32_t w = 16, h = 8;
  Bytes rgba;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t c = uint8_t((x + y) % colours * 40);
      rgba.insert(rgba.end(), {c, uint8_t(255 - c), 7, 255});
    }
  }
  return test::makeRgbaPng(w, h, rgba, false);
}

// The injected failure: the first operation `op` on `path` fails, or with
// `fail` unset goes ahead, or with `throws` set throws std::bad_alloc (as a
// string or container that cannot grow would), in each case right after
// `action` (another program's doing at that moment) has run. After it, the
// first operation `thenOp` on `thenPath` fails too: a step that undoes the
// first. Every operation is also recorded, so that the order of the steps
// shows. Unguarded: the tests that install it call convertFileInPlace on
// their own thread, never the pass's workers.
struct Injection {
  std::optional<sys::Op> op;
  std::string path;
  bool fail = true;
  bool throws = false;
  std::function<void()> action;
  bool fired = false;
  std::optional<sys::Op> thenOp;
  std::string thenPath;
  bool thenFired = false;
  // Every file system counts as one that keeps no change times.
  bool noChangeTimes = false;
  std::vector<std::pair<sys::Op, std::string>> log;
};
inline Injection injection;

inline Error injectFault(sys::Op op, const std::string& path) {
  injection.log.emplace_back(op, path);
  if (op == sys::Op::ChangeTime) {
    return injection.noChangeTimes ? Error::plain("no change times") : Error();
  }
  if (!injection.fired && injection.op == op && injection.path == path) {
    injection.fired = true;
    if (injection.action) injection.action();
    if (injection.throws) throw std::bad_alloc();
    if (injection.fail) return Error::plain("injected failure");
  } else if (injection.fired && !injection.thenFired && injection.thenOp == op &&
             injection.thenPath == path) {
    injection.thenFired = true;
    return Error::plain("injected failure");
  }
  return {};
}

class FixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    injection = {};
    sys::setFaultHook(injectFault);
    src_ = dir_.str("hero.png");
    after_ = src_ + ".afterVeskFix";
    before_ = src_ + ".beforeVeskFix";
  }
  void TearDown() override { sys::setFaultHook(nullptr); }

  void failAt(sys::Op op, const std::string& path) {
    injection.op = op;
    injection.path = path;
  }

  ScopedTempDir dir_;
  std::string src_, after_, before_;
};

}  // namespace quillmere::fixtest
