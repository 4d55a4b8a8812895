// Media detection and dispatch, start-up snapshots, RZX playback.
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "media/archives.h"
#include "disk/dsk.h"
#include "media/loader.h"
#include "media/pok.h"
#include "media/rzx.h"
#include "media/startup.h"
#include "media_fixture.h"
#include "tape/deck.h"
#include "data/roms.h"

using namespace media_test;

namespace {

struct Loader : Machine {};

// A TAP with a BASIC program "10 BORDER 2: PAUSE 0" named `name`.
std::vector<uint8_t> make_tap(const char* name, size_t pad = 0) {
    std::vector<uint8_t> prog = {0, 10, 0, 0, 0xE7, '2', 0x0E, 0, 0, 2, 0, 0, ':', 0xF2, '0', 0x0E, 0, 0, 0, 0, 0, 0x0D};
    prog[2] = (uint8_t)(prog.size() - 4);
    std::vector<uint8_t> tap;
    tap_block(tap, 0, tap_header(0, name, (uint16_t)prog.size(), 10, (uint16_t)prog.size()));
    tap_block(tap, 0xFF, prog);
    if (pad) tap_block(tap, 0xFF, std::vector<uint8_t>(pad, 0));
    return tap;
}

// A TAP that starts with a CODE header: `bytes` for 0x8000.
std::vector<uint8_t> make_code_tap(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> tap;
    tap_block(tap, 0, tap_header(3, "code", (uint16_t)bytes.size(), 0x8000, 0x8000));
    tap_block(tap, 0xFF, bytes);
    return tap;
}

bool real_roms(int model) {
    const char* slot = model <= 48 ? "48" : model == 200 ? "+2" : model >= 210 ? "+3" : "128";
    return builtin_rom_is_substitute(slot) == 0;
}

TEST_F(Loader, FileIsSupportedSkipsViewersInTheFirstPass) {
    struct Case { const char* name; int skip; int want; };
    const Case cases[] = {{"a.TAP", 0, 1}, {"a.tap", 20, 1}, {"a.scr", 0, 1}, {"a.scr", 20, 0}, {"a.pok", 20, 0},
                          {"a.ay", 20, 0}, {"a.gz", 20, 1}, {"a.$b", 0, 1}, {"a.ta", 0, 0}, {"noext", 0, 0},
                          {"a.t", 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(file_is_supported(c.name, c.skip) != 0, c.want != 0) << c.name;
}

TEST_F(Loader, GuessFromNamesAndContent) {
    std::vector<uint8_t> plain = make_tap("game");
    std::vector<uint8_t> named128 = make_tap("game 128");
    struct Case { const char* file; const std::vector<uint8_t>* data; int model; };
    const Case cases[] = {
        {"skyward (48).tap", &plain, 48},  // name hint
        {"48.tap", &plain, 0},             // the hint search starts at the second character
        {"game48.tap", &named128, 128},    // content wins
        {"x pentagon.tap", &plain, 129},
        {"a ZX7 game.tap", &plain, 128},
    };
    for (const Case& c : cases) {
        write_file(path(c.file), *c.data);
        EXPECT_EQ(guess_v2(path(c.file).c_str()), c.model) << c.file;
        EXPECT_STREQ(guessnam_, c.file);
        EXPECT_EQ(guesslen_, c.data->size());
    }
    std::vector<uint8_t> sna(49179, 0);
    sna[0] = 'N';
    EXPECT_EQ(guess_v1(sna.data(), sna.size()), 48);
    std::vector<uint8_t> scr(6912);
    EXPECT_EQ(guess_v1(scr.data(), scr.size()), 48);
    std::vector<uint8_t> szx = {'Z', 'X', 'S', 'T', 1, 4, 5, 0};
    EXPECT_EQ(guess_v1(szx.data(), szx.size()), 300);
}

TEST_F(Loader, ArchivesAreUnwrappedToTheRightMember) {
    std::vector<uint8_t> tap = make_tap("game");
    std::vector<uint8_t> scr(6912, 0x55);
    zip_t* z = zip_open(path("both.zip").c_str(), "w");
    zip_append_mem(z, "game.scr", nullptr, scr.data(), scr.size(), 9);
    zip_append_mem(z, "game.tap", nullptr, tap.data(), tap.size(), 9);
    zip_close(z);
    guess_v2(path("both.zip").c_str());
    EXPECT_STREQ(guessnam_, "game.tap");
    EXPECT_FALSE(is_file(path(".Orbelune/loadbin.zip").c_str()));

    const char pok[] = "NInfinite lives\nZ 8 35136 0 53\nY\n";
    z = zip_open(path("cheat.zip").c_str(), "w");
    zip_append_mem(z, "game.pok", nullptr, pok, strlen(pok), 9);
    zip_close(z);
    boot(48, 0);
    EXPECT_EQ(load(path("cheat.zip").c_str(), 0), 1);
    ASSERT_EQ(pok_count, 1);
    EXPECT_STREQ(pok_trainers[0].name, "Infinite lives");
    EXPECT_STREQ(pok_trainers[0].list, ":8,35136,0,53");
    mem[2 * 0x4000 + (35136 - 0x8000)] = 9;
    pok_apply(pok_trainers[0].list);
    EXPECT_EQ(mem[2 * 0x4000 + (35136 - 0x8000)], 0);

    // gzip'd data keeps the name stored in its header.
    std::vector<uint8_t> gz = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'g', 'a', 'm', 'e', '.', 't', 'r', 'd', 0};
    std::vector<uint8_t> trd(4096, 0);
    std::vector<uint8_t> packed(deflate_bounds(trd.size()));
    packed.resize(deflate_encode(trd.data(), trd.size(), packed.data(), packed.size(), 9));
    gz.insert(gz.end(), packed.begin(), packed.end());
    uint32_t crc = (uint32_t)::crc32(0, trd.data(), (uInt)trd.size());
    for (int i = 0; i < 4; ++i) gz.push_back((uint8_t)(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) gz.push_back((uint8_t)(trd.size() >> (8 * i)));
    write_file(path("disk.gz"), gz);
    guess_v2(path("disk.gz").c_str());
    EXPECT_STREQ(guessnam_, "game.trd");
}

// A cheat whose value is 256 asks for it beside the running machine: the
// question returns at once, the value and the pokes after it are applied
// when the dialog closes, in the list's order; a cancelled or refused
// question skips only its poke.
TEST_F(Loader, CheatValuesAreAskedWithoutHoldingTheMachine) {
    struct Asked { std::string def; std::function<void(const char*)> done; };
    static std::vector<Asked> asked;
    static bool refuse;
    asked.clear();
    refuse = false;
    // Stand-in for the desktop's dialog: keeps the question open.
    pok_ask_hook = [](const char* title, const char* text, const char* def, std::function<void(const char*)> done) {
        EXPECT_STREQ(title, "Enter value");
        EXPECT_STREQ(text, "Enter value");
        if (refuse) return false;
        asked.push_back({def, std::move(done)});
        return true;
    };
    boot(48, 0);
    uint8_t* at = &mem[2 * 0x4000];  // 0x8000 on the 48K
    memset(at, 0xEE, 8);
    pok_apply(":8,32768,1,0:8,32769,256,5:8,32770,2,0:8,32771,256,7:8,32772,3,0");
    EXPECT_EQ(at[0], 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].def, "5");
    EXPECT_EQ(at[1], 0xEE) << "applied before the answer";
    EXPECT_EQ(at[2], 0xEE) << "a later poke went before the asked one";
    auto done = std::move(asked[0].done);
    done("42");
    EXPECT_EQ(at[1], 42);
    EXPECT_EQ(at[2], 2);
    ASSERT_EQ(asked.size(), 2u) << "the second value is asked after the first answer";
    EXPECT_EQ(asked[1].def, "7");
    EXPECT_EQ(at[4], 0xEE);
    done = std::move(asked[1].done);
    done(nullptr);  // cancelled
    EXPECT_EQ(at[3], 0xEE);
    EXPECT_EQ(at[4], 3);
    EXPECT_EQ(asked.size(), 2u);

    // No dialog can open (one is already open, or no tool): that poke is skipped.
    refuse = true;
    memset(at, 0xEE, 8);
    pok_apply(":8,32768,256,0:8,32769,9,0");
    EXPECT_EQ(at[0], 0xEE);
    EXPECT_EQ(at[1], 9);
    pok_ask_hook = nullptr;
}

TEST_F(Loader, DispatchOrder) {
    boot(48, 0);
    std::vector<uint8_t> unknown(87, 0x11);
    EXPECT_EQ(loadbin(unknown.data(), unknown.size(), false), 0);
    unknown.push_back(0x11);
    EXPECT_EQ(loadbin(unknown.data(), unknown.size(), false), 0);  // too short for the 48 KiB of a Z80 image
    // The last try is the Z80 snapshot: a compressed version 1 image.
    std::vector<uint8_t> z80(30, 0);
    put16(z80, 6, 0x4321);
    z80[12] = 0x20;
    for (int i = 0; i < 256; ++i) z80.insert(z80.end(), {0xED, 0xED, 192, 0x00});
    z80.insert(z80.end(), {0x00, 0xED, 0xED, 0x00});
    EXPECT_EQ(loadbin(z80.data(), z80.size(), false), 1);
    EXPECT_EQ(cpu.PC, 0x4321);

    std::vector<uint8_t> sna = make_sna48(0x8000, 0x1234, 1);
    sna[0] = 'N';
    pok_count = -1;
    EXPECT_EQ(loadbin(sna.data(), sna.size(), false), 1);
    EXPECT_EQ(cpu.PC, 0x1234);
    EXPECT_EQ(pok_count, -1);  // never read as a POK

    std::vector<uint8_t> small = make_tap("game");
    EXPECT_EQ(loadbin_(small.data(), small.size(), false), 2);
    EXPECT_EQ(ZX_AUTOSTOP, 0);
    std::vector<uint8_t> big = make_tap("game", 70000);
    EXPECT_EQ(loadbin_(big.data(), big.size(), false), 2);
    EXPECT_EQ(ZX_AUTOSTOP, 1);
}

// Files that are no medium are refused before anything changes: the running
// program, its memory and the tape in the deck (whose bytes the flash loader
// reads) all stay.
TEST_F(Loader, NoMediumLeavesTheMachineAndTapeAlone) {
    boot(48, 0);
    write_file(path("game.tap"), make_tap("game"));
    load_should_clear = 0;
    ASSERT_EQ(load(path("game.tap").c_str(), 0), 2);
    ASSERT_TRUE(tape_inserted());
    const uint8_t* tape_bytes = guessbin_;
    std::string text = "Notes for the weekend: buy milk, call the garage about the car, and write the "
                       "letter to the council about the bins; remember the library books are due.\n";
    write_file(path("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    write_file(path("notes.z80"), std::vector<uint8_t>(text.begin(), text.end()));
    write_file(path("empty.tap"), {});
    write_file(path("short.bin"), {1, 2, 3});
    for (const char* name : {"notes.txt", "notes.z80", "empty.tap", "short.bin", "missing.tap"}) {
        SCOPED_TRACE(name);
        mem[5 * 0x4000 + 100] = 0xA5;
        cpu.PC = 0x8123;
        ZX = 48;
        EXPECT_EQ(load(path(name).c_str(), 0), 0);
        EXPECT_EQ(mem[5 * 0x4000 + 100], 0xA5) << "the machine was reset";
        EXPECT_EQ(cpu.PC, 0x8123);
        EXPECT_EQ(ZX, 48);
        EXPECT_TRUE(tape_inserted()) << "the tape was taken out";
        EXPECT_EQ(guessbin_, tape_bytes);
    }
}

// A TR-DOS disk without a TR-DOS ROM goes into the drive and the user hears why nothing runs.
TEST_F(Loader, TrdosDiskWithoutRomSaysSo) {
    if (builtin_romtrdos_present) GTEST_SKIP() << "the build carries a TR-DOS ROM";
    std::vector<uint8_t> trd(655360, 0);
    memcpy(&trd[0], "boot    B", 9);
    trd[0x8E3] = 0x16, trd[0x8E4] = 1, trd[0x8E7] = 0x10;
    write_file(path("game.trd"), trd);
    EXPECT_NE(load(path("game.trd").c_str(), 0), 0);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].rfind("No TR-DOS ROM.", 0), 0u) << alerts()[0];
}

// A dropped tape boots the model, the start-up image types LOAD "" and the
// program on the tape runs.
TEST_F(Loader, DroppedTapeStartsItself) {
    if (!real_roms(48) || !real_roms(128)) GTEST_SKIP() << "the build carries substitute ROMs";
    for (int model : {48, 128}) {
        boot(model, 0);
        std::vector<uint8_t> tap = make_tap("game");
        write_file(path("game.tap"), tap);
        ASSERT_EQ(load(path("game.tap").c_str(), model), 2) << model;
        ASSERT_TRUE(startup_ready(STARTUP_BAS));
        for (int i = 0; i < 600 && ZXBorderColor != 2; ++i) frame(-1, 1);
        EXPECT_EQ(ZXBorderColor, 2) << "the program did not run on model " << model;
        printf("start-up image for %d: %.1f ms\n", model, startup_build_ns / 1e6);
    }
    // A CODE header first: LOAD "" CODE (the +3 is told to use the tape).
    std::vector<uint8_t> code(300);
    for (size_t i = 0; i < code.size(); ++i) code[i] = (uint8_t)(i * 13 + 5);
    write_file(path("code.tap"), make_code_tap(code));
    for (int model : {48, 300}) {
        if (!real_roms(model)) continue;
        SCOPED_TRACE(model);
        boot(model, 0);
        memset(mem + 2 * 0x4000, 0, code.size());
        ASSERT_EQ(load(path("code.tap").c_str(), model), 2);
        ASSERT_TRUE(startup_ready(STARTUP_BIN));
        for (int i = 0; i < 800 && memcmp(mem + 2 * 0x4000, code.data(), code.size()); ++i) frame(-1, 1);
        EXPECT_EQ(memcmp(mem + 2 * 0x4000, code.data(), code.size()), 0) << "the CODE block did not load";
        printf("CODE start-up image for %d: %.1f ms\n", model, startup_build_ns / 1e6);
    }
}

// Every model's images leave the CPU in the tape loader of its 48 BASIC ROM,
// and a new ROM set makes them again.
TEST_F(Loader, StartupImagesWaitInTheTapeLoader) {
    // On the Sinclair ROMs the +2A/+3 BASIC is ROM 3; the substitute set has
    // its BASIC as ROM 1 of every 128K model.
    for (int model : {16, 48, 128, 129, 200, 210, 300}) {
        bool real = real_roms(model);
        for (int kind : {STARTUP_BAS, STARTUP_BIN}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " kind " << kind << (real ? "" : " (substitute ROM)"));
            boot(model, 0);
            if (!real && model == 16) {
                // the substitute BASIC needs more than 16K to start: no image
                EXPECT_FALSE(startup_restore(kind));
                continue;
            }
            ASSERT_TRUE(startup_restore(kind));
            EXPECT_EQ(ZX | ZX_PENTAGON, model);
            for (int i = 0; i < 3; ++i) frame(-1, 1);  // still waiting a few frames on
            EXPECT_GE(cpu.PC, 0x0556);
            EXPECT_LT(cpu.PC, 0x0605);
            EXPECT_EQ(memory_rom_number(), model >= 210 && real ? 3 : model >= 128 ? 1 : 0);
        }
        boot(model, 0);
        if (!real && model == 16) continue;
        EXPECT_TRUE(startup_ready(STARTUP_BAS));
        // the disk boot needs +3DOS, which the substitute set lacks
        EXPECT_EQ(startup_image(STARTUP_PLUS3, nullptr) != nullptr, model == 300 && real);
    }
    // Changing a ROM byte stands for another ROM set.
    boot(48, 0);
    if (!startup_ready(STARTUP_BAS)) startup_image(STARTUP_BAS, nullptr);
    boot(48, 0);
    ASSERT_TRUE(startup_ready(STARTUP_BAS));
    rom[0x3FFF] ^= 0xFF;
    EXPECT_FALSE(startup_ready(STARTUP_BAS));
    boot(48, 0);
    EXPECT_TRUE(startup_ready(STARTUP_BAS));
}

// RZX recordings written here: a snapshot that reads port 0xFE once per
// frame and stores the value, then frames with inputs.
std::vector<uint8_t> rzx_block(uint8_t id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b(5 + body.size());
    b[0] = id;
    uint32_t n = (uint32_t)b.size();
    for (int i = 0; i < 4; ++i) b[1 + i] = (uint8_t)(n >> (8 * i));
    std::copy(body.begin(), body.end(), b.begin() + 5);
    return b;
}
std::vector<uint8_t> le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

// The recorder waits in HALT at a frame boundary with HL = store; each frame
// its IM 2 handler (no port reads of its own) returns to IN A,(0xFE), which
// stores the frame's first input and halts again.
std::vector<uint8_t> recorder_snapshot(uint16_t store) {
    // 0x8000: LD HL,store; loop: HALT; IN A,(0xFE); LD (HL),A; INC HL; JR loop
    std::vector<uint8_t> sna = make_sna48(0x7000, 0x8003, 0);
    auto at = [&](uint16_t a) -> uint8_t& { return sna[27 + a - 0x4000]; };
    const uint8_t prog[] = {0x21, (uint8_t)store, (uint8_t)(store >> 8), 0x76, 0xDB, 0xFE, 0x77, 0x23, 0x18, 0xF9};
    memcpy(&at(0x8000), prog, sizeof prog);
    at(0x81FF) = 0x00;  // IM 2 vector at I * 256 + 0xFF: the handler at 0x8300
    at(0x8200) = 0x83;
    at(0x8300) = 0xFB;  // EI
    at(0x8301) = 0xC9;  // RET
    sna[0] = 0x81;      // I
    put16(sna, 9, store);  // HL
    sna[19] = 4;  // interrupts on
    sna[25] = 2;  // IM 2
    return sna;
}

// The same recorder as a version-1 Z80 snapshot (a 48K one by its format).
std::vector<uint8_t> recorder_z80(uint16_t store) {
    std::vector<uint8_t> sna = recorder_snapshot(store);
    std::vector<uint8_t> z(30, 0);
    put16(z, 4, store);   // HL
    put16(z, 6, 0x8003);  // PC: the HALT
    put16(z, 8, 0x7000);  // SP
    z[10] = 0x81;         // I
    z[27] = z[28] = 1;    // IFF1, IFF2
    z[29] = 2;            // IM 2
    z.insert(z.end(), sna.begin() + 27, sna.end());
    return z;
}

std::vector<uint8_t> make_rzx(bool compressed, bool two_blocks, bool z80 = false) {
    std::vector<uint8_t> f = {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0};
    std::vector<uint8_t> creator(24, 0);
    memcpy(creator.data(), "Orbelune test", 13);
    auto add = [&](const std::vector<uint8_t>& b) { f.insert(f.end(), b.begin(), b.end()); };
    add(rzx_block(0x10, creator));
    auto snapshot = [&](uint16_t store) {
        std::vector<uint8_t> sna = z80 ? recorder_z80(store) : recorder_snapshot(store);
        std::vector<uint8_t> body = le32(compressed ? 2 : 0);
        if (z80) body.insert(body.end(), {'z', '8', '0', 0});
        else body.insert(body.end(), {'s', 'n', 'a', 0});
        std::vector<uint8_t> len = le32((uint32_t)sna.size());
        body.insert(body.end(), len.begin(), len.end());
        if (compressed) {
            uLongf n = compressBound(sna.size());
            std::vector<uint8_t> z(n);
            compress(z.data(), &n, sna.data(), sna.size());
            body.insert(body.end(), z.begin(), z.begin() + n);
        } else {
            body.insert(body.end(), sna.begin(), sna.end());
        }
        add(rzx_block(0x30, body));
    };
    auto inputs = [&](std::vector<std::vector<uint8_t>> frames) {
        std::vector<uint8_t> data;
        for (auto& fr : frames) {
            data.insert(data.end(), {100, 0});
            if (fr.empty()) data.insert(data.end(), {0xFF, 0xFF});
            else { data.push_back((uint8_t)fr.size()); data.push_back(0); data.insert(data.end(), fr.begin(), fr.end()); }
        }
        std::vector<uint8_t> body = le32((uint32_t)frames.size());
        body.push_back(0);
        std::vector<uint8_t> t = le32(0), flags = le32(compressed ? 2 : 0);
        body.insert(body.end(), t.begin(), t.end());
        body.insert(body.end(), flags.begin(), flags.end());
        if (compressed) {
            uLongf n = compressBound(data.size());
            std::vector<uint8_t> z(n);
            compress(z.data(), &n, data.data(), data.size());
            body.insert(body.end(), z.begin(), z.begin() + n);
        } else {
            body.insert(body.end(), data.begin(), data.end());
        }
        add(rzx_block(0x80, body));
    };
    snapshot(0x9000);
    inputs({{0x11}, {}, {}, {0x22, 0x99}});
    if (two_blocks) {
        snapshot(0xA000);
        inputs({{0x33}, {0x44}});
    }
    return f;
}

TEST_F(Loader, RzxPlaybackAnswersPortReads) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        std::vector<uint8_t> rec = make_rzx(compressed, true);
        boot(48, 0);
        memset(mem + 2 * 0x4000 + 0x1000, 0, 16);
        memset(mem + 2 * 0x4000 + 0x2000, 0, 16);
        alerts().clear();
        ASSERT_EQ(loadbin(rec.data(), rec.size(), false), 1);
        ASSERT_EQ(::rzx, 1);
        EXPECT_STREQ(rzx_creator, "Orbelune test");
        // Frames that repeat the previous inputs; the second block's snapshot
        // then replaces the whole RAM.
        for (int i = 0; i < 4; ++i) frame(-1, 1);
        const uint8_t* first = mem + 2 * 0x4000 + 0x1000;
        const uint8_t* second = mem + 2 * 0x4000 + 0x2000;
        EXPECT_EQ(first[0], 0x11);
        EXPECT_EQ(first[1], 0x11);
        EXPECT_EQ(first[2], 0x11);
        EXPECT_EQ(first[3], 0x22);
        EXPECT_EQ(first[4], pattern(2, 0x1004)) << "more frames than recorded in the first block";
        for (int i = 0; i < 8; ++i) frame(-1, 1);
        EXPECT_EQ(second[0], 0x33);
        EXPECT_EQ(second[1], 0x44);
        EXPECT_EQ(::rzx, 0);
        ASSERT_EQ(alerts().size(), 1u);
        EXPECT_EQ(alerts()[0], "rzx playback err: -3");
        EXPECT_NE(second[2], 0xFA);  // live input once the recording ended
    }
    // rzxdump (fuse-emulator-utils) reads the recording we wrote the same way.
    if (access("/usr/bin/rzxdump", X_OK) == 0) {
        write_file(path("t.rzx"), make_rzx(false, true));
        char out[8192];
        std::string p = path("t.rzx");
        const char* argv[] = {"/usr/bin/rzxdump", p.c_str(), nullptr};
        ASSERT_EQ(run_program(argv, out, sizeof out), 0);
        EXPECT_TRUE(strstr(out, "Creator: `Orbelune test'")) << out;
        EXPECT_TRUE(strstr(out, "Frame count: 4")) << out;
        EXPECT_TRUE(strstr(out, "Frame count: 2")) << out;
        auto count = [&](const char* what) {
            int n = 0;
            for (const char* at = out; (at = strstr(at, what)); at += strlen(what)) ++n;
            return n;
        };
        EXPECT_EQ(count("(Repeat last frame's INs)"), 2) << out;
        EXPECT_TRUE(strstr(out, "IN count: 2")) << out;
        EXPECT_EQ(count("Snap length: 49179 bytes"), 2) << out;
    }
    std::vector<uint8_t> bad = make_rzx(false, false);
    bad[11] = bad[12] = bad[13] = bad[14] = 0;  // zero block length
    alerts().clear();
    EXPECT_FALSE(RZX_load(bad.data(), bad.size()));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0], "Unable to start playback");
    // A cut recording is refused with the message, or plays what it holds.
    int refused = 0, played = 0;
    for (size_t cut = 10; cut < 400; cut += 3) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        std::vector<uint8_t> part(make_rzx(true, true));
        part.resize(cut);
        alerts().clear();
        if (RZX_load(part.data(), part.size())) {
            played++;
            EXPECT_TRUE(alerts().empty());
        } else {
            refused++;
            EXPECT_FALSE(alerts().empty());
        }
        for (int i = 0; i < 3; ++i) frame(-1, 1);
        rzx_close();
    }
    EXPECT_GT(refused, 0);
}

// A recording made on a 48K keeps the 48K model when it is opened, as its
// snapshot would alone; forced onto a 128K it runs in 48 BASIC with paging
// locked. Either way the recorder in it stores the recorded inputs.
TEST_F(Loader, RzxKeepsTheModelOfItsSnapshot) {
    for (int kind = 0; kind < 4; ++kind) {
        const bool compressed = kind & 1, z80 = kind & 2;
        SCOPED_TRACE(std::string(compressed ? "compressed " : "plain ") + (z80 ? "Z80" : "SNA"));
        std::vector<uint8_t> rec = make_rzx(compressed, false, z80);
        EXPECT_EQ(guess_v1(rec.data(), rec.size()), 48);
        write_file(path("rec.rzx"), rec);
        for (int forced : {0, 128}) {
            SCOPED_TRACE(forced);
            boot(128, 0);
            alerts().clear();
            ASSERT_EQ(load(path("rec.rzx").c_str(), forced), 1);
            ASSERT_EQ(::rzx, 1);
            EXPECT_EQ(ZX, forced ? forced : 48);
            memset(mem + 2 * 0x4000 + 0x1000, 0, 4);
            for (int i = 0; i < 4; ++i) frame(-1, 1);
            const uint8_t* stored = mem + 2 * 0x4000 + 0x1000;
            EXPECT_EQ(stored[0], 0x11);
            EXPECT_EQ(stored[3], 0x22);
            if (forced) {
                EXPECT_EQ(MEMr[0], rom + 0x4000) << "the 48 BASIC ROM";
                EXPECT_EQ(page128 & 0x20, 0x20) << "paging locked";
            }
            EXPECT_TRUE(alerts().empty()) << alerts()[0];
            rzx_close();
        }
    }
    // A recording whose snapshot cannot be read from here stays a 128K one.
    std::vector<uint8_t> bare = {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0};
    EXPECT_EQ(guess_v1(bare.data(), bare.size()), 128);
}

// A 40-track +3 disk whose boot sector (track 0, sector 1: loaded at 0xFE00,
// run at 0xFE10 when its bytes add up to 3) sets the border red and waits.
std::vector<uint8_t> make_boot_dsk() {
    const int tracks = 40, sectors = 9, track_size = 256 + sectors * 512;
    std::vector<uint8_t> d(256 + tracks * track_size, 0);
    memcpy(d.data(), "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 34);
    d[0x30] = tracks;
    d[0x31] = 1;
    put16(d, 0x32, track_size);
    for (int t = 0; t < tracks; ++t) {
        uint8_t* ti = d.data() + 256 + t * track_size;
        memcpy(ti, "Track-Info\r\n", 12);
        ti[0x10] = (uint8_t)t;
        ti[0x14] = 2;
        ti[0x15] = sectors;
        ti[0x16] = 0x52;
        ti[0x17] = 0xE5;
        for (int s = 0; s < sectors; ++s) {
            uint8_t* si = ti + 0x18 + s * 8;
            si[0] = (uint8_t)t;
            si[2] = (uint8_t)(s + 1);
            si[3] = 2;
        }
        memset(ti + 256, 0xE5, sectors * 512);
    }
    uint8_t* boot = d.data() + 256 + 256;
    // The +3 disk geometry record: single sided, 40 tracks of 9 sectors of 512 bytes.
    const uint8_t geometry[16] = {0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52, 0, 0, 0, 0, 0, 0};
    memcpy(boot, geometry, 16);
    const uint8_t code[] = {0x3E, 0x02, 0xD3, 0xFE, 0x18, 0xFE};  // LD A,2; OUT (0xFE),A; JR $
    memcpy(boot + 16, code, sizeof code);
    uint8_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += boot[i];
    boot[15] = (uint8_t)(3 - sum);
    return d;
}

// The +3 start-up image chooses "Loader" from the menu; with the disk
// inserted after it, +3DOS boots the disk.
TEST_F(Loader, DroppedDiskBootsOnThePlus3) {
    if (!real_roms(300)) GTEST_SKIP() << "the build carries a substitute +3 ROM";
    write_file(path("boot.dsk"), make_boot_dsk());
    boot(48, 0);
    ASSERT_EQ(load(path("boot.dsk").c_str(), 0), 3);
    EXPECT_EQ(ZX, 300);
    int n = 0;
    for (; n < 600 && ZXBorderColor != 2; ++n) frame(-1, 1);
    EXPECT_EQ(ZXBorderColor, 2) << "the boot sector did not run";
    EXPECT_GE(cpu.PC, 0xFE10);
    printf("+3 disk booted after %d frames; image made in %.1f ms\n", n, startup_build_ns / 1e6);
}

// Without auto-load the disk goes in and the machine is left alone.
TEST_F(Loader, DiskWithoutAutoloadKeepsTheMachine) {
    boot(300, 0);
    for (int i = 0; i < 5; ++i) frame(-1, 1);
    uint16_t pc = cpu.PC;
    std::vector<uint8_t> dsk = make_boot_dsk();
    ASSERT_EQ(loadbin_(dsk.data(), dsk.size(), false), 3);
    EXPECT_EQ(cpu.PC, pc);

    // A damaged disk image is refused, and the disk in the drive stays.
    size_t len = 0;
    const uint8_t* in_drive = dsk_image(&len);
    std::vector<uint8_t> bad = dsk;
    bad[0x100 + 3] = 'x';   // the first track block loses its "Track-Info"
    EXPECT_EQ(loadbin(bad.data(), bad.size(), false), 0);
    size_t len_after = 0;
    EXPECT_EQ(dsk_image(&len_after), in_drive);
    EXPECT_EQ(len_after, len);
    EXPECT_EQ(cpu.PC, pc);
}

}  // namespace
