// The file backend of the native build.
#include "platform/posix/backends_posix.h"
#include "tools/kaplrec/recording_file.h"

namespace kaplrec {

kapl::platform::FileService& RecordingFiles() {
    static kapl::platform::PosixFiles files;
    return files;
}

}  // namespace kaplrec
