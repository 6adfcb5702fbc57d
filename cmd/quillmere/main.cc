// The program's entry point: the command line as UTF-8, handed to the main
// routine.
#include "platform/console.h"
#include "quillmere.h"

int main(int argc, char** argv) {
  return quillmere::quillmereMain(quillmere::sys::commandLine(argc, argv));
}
