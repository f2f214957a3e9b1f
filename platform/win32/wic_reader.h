// HEIC and AVIF read through the Windows Imaging Component, for the Windows
// edition, which ships no HEIF library of its own: Windows decodes them when
// the system has its HEIF Image Extensions (and, for AVIF, the AV1 Video
// Extension); without them a file fails with a reason naming what to install.
#pragma once

namespace pravik::win32 {

// Fills the HEIC and AVIF read slots of the codec table where this build has
// no reader of its own. Call once at start-up, before any file is read.
void InstallWicReaders();

}  // namespace pravik::win32
