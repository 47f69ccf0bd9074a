// modbus://, registers of a Modbus TCP server.
#include "ModbusSource.h"
#include "SourceRegistry.h"

namespace tolvar::view {

// Registers the modbus scheme with makeModbusSource as its factory. The entry is built on the
// first call and is the same object on every later one, so a reference to it stays good until the
// program ends.
const SourceKind& modbusKind() {
    static const SourceKind kind{
        .schemes = {QStringLiteral("modbus")},
        .bare = {},
        .wantNames = {QStringLiteral("modbus://")},
        .usage = QStringLiteral(
            "         modbus://host[:port]/UNIT?table=holding|input&address=A&count=N&type=..&order=..\n"
            "                         &scale=S&offset=O&interval=MS   registers of a Modbus TCP server, polled\n"),
        .keys = {keys::interval()},
        .make = makeModbusSource,
    };
    return kind;
}

}  // namespace tolvar::view
