#include "quillmere.h"

int main(int, char**) { return quillmere::quillmereMain({}); }
