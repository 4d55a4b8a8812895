// The debugger layer of the overlay.
#include "tools/dbgview.h"

#include "machine/machine.h"
#include "tools/debugger.h"
#include "ui/toolkit.h"
#include "ui/window.h"

void debugger_draw(const char* status) {
    if (!dbg) return;
    tigrClear(dbg, 0x80000000);
    int monospaced = ui_monospaced;
    ui_monospaced = 1;  // the columns of the dump and the listing line up
    ui_print(dbg, 5, 22, nullptr, status ? status : "");
    ui_print(dbg, 5, 38, nullptr, regs(nullptr));
    ui_print(dbg, 5, 93, nullptr, dis(cpu.PC, 22));
    ui_monospaced = monospaced;
}
