// The file backend of the Windows build.
#include "platform/win32/backends_win32.h"
#include "tools/kaplrec/recording_file.h"

namespace kaplrec {

kapl::platform::FileService& RecordingFiles() {
    static kapl::platform::Win32Files files;
    return files;
}

}  // namespace kaplrec
