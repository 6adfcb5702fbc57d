/*
 * Gets the system's UTF-16 text for an error code and converts it to UTF-8, giving an empty string
 * where no text is found.
 */
#include <windows.h>

#include "system_text.h"

namespace quillmere::test {

std::string windowsErrorText(uint32_t code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf),
      0, nullptr);
  std::wstring text = n != 0 ? std::wstring(buf, n) : L"";
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  if (text.empty()) return {};
  // This first call only measures: given the text's length, it counts no terminating null, so out
  // holds exactly the text.
  int len =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace quillmere::test
