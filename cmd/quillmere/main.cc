#include "platform/sys.h"
#include "quillmere.h"

int main(int argc, char** argv) {
  return quillmere::quillmereMain(quillmere::sys::commandLine(argc, argv));
}
