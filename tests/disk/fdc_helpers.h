/*
 * Drives the emulated floppy controller byte by byte, the way a CPU would: a command goes in,
 * execution bytes are taken or given, then result bytes are drained. Everything acts on the global
 * fdc, so a test calls insert_disk before its first command.
 */
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "disk/dsk.h"
#include "disk/upd765.h"
#include "dsk_builder.h"

inline void fdc_send(std::initializer_list<int> bytes) {
    for (int b : bytes) fdc_write_data((uint8_t)b);
}

// The cap of 16 ends the loop even if the controller stays in phase 2.
inline std::vector<uint8_t> fdc_results() {
    std::vector<uint8_t> r;
    while (fdc.phase == 2 && r.size() < 16) r.push_back(fdc_read_data());
    return r;
}

// Reads execution-phase bytes until the controller leaves the execution phase.
inline std::vector<uint8_t> fdc_take_all(size_t limit = 1 << 20) {
    std::vector<uint8_t> out;
    while (fdc.phase == 1 && !fdc.to_controller && out.size() < limit) out.push_back(fdc_read_data());
    return out;
}

inline void fdc_give(size_t n, uint8_t (*byte)(size_t)) {
    for (size_t i = 0; i < n && fdc.phase == 1 && fdc.to_controller; i++) fdc_write_data(byte(i));
}

// Fresh controller with the disk in drive A and the motor running.
inline void insert_disk(const std::vector<uint8_t>& img) {
    fdc_reset();
    ASSERT_EQ(dsk_load(img.data(), img.size()), 0);
    fdc_motor(1);
    fdc.flags = 0;
}

inline void read_cmd(int code, int c, int h, int r, int n, int eot, int dtl = 0xFF, int unit = 0) {
    fdc_send({code, unit | (h << 2), c, h, r, n, eot, 0x2A, dtl});
}

inline void seek(int cyl) {
    fdc_send({0x0F, 0, cyl});
    // Sense Interrupt Status collects the seek's outcome; its result bytes are dropped here.
    fdc_send({0x08});
    fdc_results();
}
