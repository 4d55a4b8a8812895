// The port decoder's edge cases.
#include <gtest/gtest.h>
#include "machine_test_util.h"
#include "disk/upd765.h"
#include "sound/ay.h"

TEST(MachinePorts, KeyboardWithIssueBitsAndTape) {
    boot_model(48);
    keys_release_all();
    keys_press(KEY_CAPS);
    // Issue 3: bit 6 reads 0 unless the speaker bit is set.
    port_0x00fe(0x00);
    EXPECT_EQ(inport_(0xFEFE), 0xBE);
    port_0x00fe(0x10);
    EXPECT_EQ(inport_(0xFEFE), 0xFE);
    port_0x00fe(0x08);
    EXPECT_EQ(inport_(0xFEFE), 0xBE);
    // Issue 2: the MIC bit alone is enough.
    issue2 = 1;
    EXPECT_EQ(inport_(0xFEFE), 0xFE);
    issue2 = 0;
    // Half-rows combine when several address lines are low.
    keys_press(KEY_SPACE);
    port_0x00fe(0x10);
    EXPECT_EQ(inport_(0x7EFE), 0xFE & 0xFE);
    EXPECT_EQ(inport_(0xFDFE), 0xFF);
    keys_release_all();
    // The game browser hides the keyboard.
    keys_press(KEY_CAPS);
    machine_browser_shown = 1;
    EXPECT_EQ(inport_(0xFEFE), 0xFF);
    machine_browser_shown = 0;
    keys_release_all();
}

TEST(MachinePorts, UlaWriteSetsBorderAndSpeaker) {
    boot_model(48);
    outport(0x00FE, 0x15);
    EXPECT_EQ(ZXBorderColor, 5);
    EXPECT_EQ(spk, 0x15);
}

TEST(MachinePorts, FullerAndFullerBoxOnThe48K) {
    boot_model(48);
    fuller = 0x6F;
    EXPECT_EQ(inport_(0x007E), 0x6F);
    ZXBorderColor = 3;
    outport(0x003E, 0x07);  // AY register select, not the border
    EXPECT_EQ(ZXBorderColor, 3);
    outport(0x005F, 0xFF);  // AY data
    EXPECT_EQ(ay_current_reg[0], 7);
    EXPECT_EQ(ay_registers[0][7], 0xFF);
    fuller = 0xFF;
}

TEST(MachinePorts, AyRegistersOnThe128K) {
    boot_model(128);
    outport(0xFFFD, 1);
    outport(0xBFFD, 0xFF);
    EXPECT_EQ(inport_(0xFFFD), 0x0F);
    ZX_TURBOSOUND = 1;
    outport(0xFFFD, 0xFE);
    outport(0xFFFD, 0x07);
    EXPECT_EQ(turbosound, 1);
    EXPECT_EQ(ay_current_reg[1], 7);
    outport(0xFFFD, 0xFF);
    EXPECT_EQ(turbosound, 0);
    ZX_TURBOSOUND = 0;
}

TEST(MachinePorts, JoysticksAndUnattachedPorts) {
    boot_model(48);
    kempston = 0x11;
    kempston2 = 0x08;
    EXPECT_EQ(inport_(0x001F), 0x11);
    EXPECT_EQ(inport_(0x0037), 0x08);
    kempston = kempston2 = 0;
    floating_bus = nullptr;
    EXPECT_EQ(inport_(0x40FF), 0xFF);
    fetch[0] = 0x3C;
    floating_bus = &fetch[0];
    EXPECT_EQ(inport_(0x40FF), 0x3C);
    floating_bus = nullptr;
}

TEST(MachinePorts, KempstonMouseAnswersAfterItsPortsWereRead) {
    boot_model(48);
    ZX_MOUSE = 1;
    kempston = 0x04;
    zx_mouse = {0x123, 0x10, 1, 0, 0};
    EXPECT_EQ(inport_(0xFBDF), 0x04);  // X port read first: joystick byte
    EXPECT_EQ(inport_(0xFADF), 0xFD);  // then buttons: X was read, so mouse data (left held)
    EXPECT_EQ(inport_(0xFBDF), 0x23);
    EXPECT_EQ(inport_(0xFFDF), 0xF0);  // y grows upward
    EXPECT_EQ(mouse_pointer_shape, 0);
    reset(1);
    EXPECT_EQ(kempston_mouse, 0);
    EXPECT_EQ(inport_(0xFADF), 0x04);
    ZX_MOUSE = 0;
    kempston = 0;
    zx_mouse = {};
}

TEST(MachinePorts, HalReadQuirkOn128K) {
    boot_model(128);
    fetch[0] = 0x03;
    floating_bus = &fetch[0];
    ZX_HAL10H8 = 0;
    EXPECT_EQ(inport_(0x7FFD), 0x03);
    EXPECT_EQ(page128, 0);
    ZX_HAL10H8 = 1;
    EXPECT_EQ(inport_(0x7FFD), 0x03);
    EXPECT_EQ(page128, 0x03);
    EXPECT_EQ(MEMr[3], mem + 3 * 0x4000);
    ZX_HAL10H8 = 0;
    floating_bus = nullptr;
}

TEST(MachinePorts, Plus3DiskPortsAndThePlus2A) {
    boot_model(300);
    EXPECT_EQ(inport_(0x2FFD), fdc_read_status());
    boot_model(210);
    EXPECT_EQ(inport_(0x2FFD), 0xFF);
    EXPECT_EQ(inport_(0x3FFD), 0xFF);
    EXPECT_EQ(inport_(0x1FFD), 0xFF);
    fetch[1] = 0x44;
    floating_bus = &fetch[1];
    EXPECT_EQ(inport_(0x0FFD), 0x45);
    outport(0x7FFD, 0x20);  // locked: no floating bus
    EXPECT_EQ(inport_(0x0FFD), 0xFF);
    floating_bus = nullptr;
}

TEST(MachinePorts, PentagonBetaPortsOnlyWithTrdosPaged) {
    boot_model(129);
    kempston = 0x10;
    EXPECT_EQ(inport_(0x001F), 0x10);  // BASIC paged: the joystick
    MEMr[0] = rom + 0x8000;            // TR-DOS paged
    outport(0x003F, 0x27);             // track register
    EXPECT_EQ(inport_(0x003F), 0x27);
    MEMr[0] = rom;
    kempston = 0;
    EXPECT_EQ(inport_(0x40FF), 0xFF);  // the Pentagon's bus floats high
}
