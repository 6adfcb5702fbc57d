#include "quillmere.h"

namespace quillmere {

int quillmereMain(const std::vector<std::string>&) { return 0; }

Error convertFileInPlace(const std::string&) { return Error::plain("not built yet"); }

}  // namespace quillmere
