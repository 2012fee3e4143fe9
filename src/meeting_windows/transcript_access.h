// The transcript as screen readers see it: a read-only text whose content is the transcript's text.
#pragma once

namespace ambrel::meetings {

// Registers the accessibility interface of the transcript view with Qt (once per process).
void install_transcript_access();

}  // namespace ambrel::meetings
