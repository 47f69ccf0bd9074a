// The lines of pipes and files: bytes cut into lines at any chunking, each
// parsed and decoded into groups. Checks that a group keeps the length of the
// first, and that every refusal is one line saying why.
#include <algorithm>
#include <cstdint>

#include "LineParser.h"
#include "ViewFuzzSupport.h"

using namespace tolvar::view;
using namespace tolvar::view::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte is the size of the chunks the bytes arrive in (1 to 256).
    const std::size_t chunk = std::size_t(data[0]) + 1;
    QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    LineSplitter splitter;
    GroupDecoder decoder;
    qsizetype length = -1;
    auto take = [&](const QByteArray& line) {
        if (line.contains('\n')) Broken("a line holds a newline");
        const ParsedLine p = parseLine(line);
        if (p.kind == ParsedLine::Bad) RequireOneLine("line refused", p.error);
        QString problem;
        const auto group = decoder.decode(line, &problem);
        if (!group) {
            if (!problem.isEmpty()) RequireOneLine("group refused", problem);
            return;
        }
        if (length < 0) length = group->size();
        if (group->size() != length || length == 0 || length > kMaxValues) Broken("a group of another length");
    };
    while (!bytes.isEmpty()) {
        const qsizetype n = std::min<qsizetype>(bytes.size(), qsizetype(chunk));
        // Every line is taken (one grown too long comes as nothing), and no
        // byte is left behind when no line asks to stop.
        const qsizetype used = splitter.feed(bytes.first(n), [&](std::optional<QByteArrayView> line) {
            if (line) take(line->toByteArray());
            return true;
        });
        if (used != n) Broken("bytes left unused");
        bytes = bytes.sliced(n);
    }
    if (auto last = splitter.finish()) take(*last);
    return 0;
}
