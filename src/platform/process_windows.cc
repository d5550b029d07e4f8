// Processes on Windows, and the command line as UTF-8 (the C library's
// argv is in the ANSI code page, which names few files).

#include <windows.h>
// shellapi.h after windows.h
#include <shellapi.h>

#include "platform/process.h"
#include "platform/system_windows.h"

namespace texpage {

uint64_t current_process_id() {
  return ::GetCurrentProcessId();
}

bool process_is_gone(uint64_t id) {
  if (id > 0xffffffffu) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
  if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

program_arguments arguments_of(int argc, char** argv) {
  program_arguments arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide && count == argc) {
    for (int k = 0; k < count; ++k)
      arguments.strings.push_back(windows::narrow(wide[k], wcslen(wide[k])));
  } else {
    arguments.pointers.assign(argv, argv + argc);
    arguments.pointers.push_back(nullptr);
  }
  if (wide) ::LocalFree(wide);
  return arguments;
}

}  // namespace texpage
