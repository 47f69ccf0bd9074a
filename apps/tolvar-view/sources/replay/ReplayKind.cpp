// replay:PATH, a recording played back.
#include "ReplaySource.h"
#include "SourceRegistry.h"

namespace tolvar::view {

// The description is built once, on the first call, and lives until the program ends, so the
// reference stays valid. The keys list is empty because speed and loop come from the locator's
// query.
const SourceKind& replayKind() {
    static const SourceKind kind{
        .schemes = {QStringLiteral("replay")},
        .bare = {},
        .wantNames = {QStringLiteral("replay:PATH")},
        .usage = QStringLiteral("         replay:PATH[?speed=N&loop=1]   a recording (--record) played back at its pace times N\n"
                                "                         (0: as fast as the view takes it), again from the start with loop=1\n"),
        .keys = {},
        .make = makeReplaySource,
    };
    return kind;
}

}  // namespace tolvar::view
