// Where the toolkit's dialog renderer puts the options of the open dialog on
// a layer: the row of every option and the bar under a slider or combo.
#pragma once
#include <cstring>
#include <vector>

#include "ui/toolkit.h"

namespace dialog_layout {

// y of every option's row.
inline std::vector<int> rows(const Bitmap* layer) {
    std::vector<int> out;
    int I = 19;
    for (int i = 0; i < num_options; i++)
        if (options[i].ends_row) I += options[i].height;
    int y = layer->h / 2 - I / 2 + 12;
    for (int i = 0; i < num_options; i++) {
        out.push_back(y);
        if (options[i].ends_row) y += options[i].height;
    }
    return out;
}

// The widest row, as the renderer measures it.
inline int widest(void) {
    int W = 0;
    for (int k = 0; k < num_options;) {
        int w = 0, n = 0;
        do {
            w += options[k].width + (options[k].kind == UI_CHBX ? 10 : 0) + (n ? 8 : 0);
            n++;
        } while (!options[k++].ends_row && k < num_options);
        if (w > W) W = w;
    }
    return W;
}

// x of option i, as the renderer lays out its row.
inline int x_of(const Bitmap* layer, int i) {
    int W = widest(), x = 0;
    bool start = true;
    for (int k = 0; k <= i; k++) {
        const ui_option& o = options[k];
        if (start) {
            if (o.centred) {
                int sum = 0, n = 0;
                for (int m = k; m < num_options; m++) {
                    sum += options[m].width + (options[m].kind == UI_CHBX ? 10 : 0);
                    n++;
                    if (options[m].ends_row) break;
                }
                x = (layer->w - (sum + (n > 1 ? 8 * n : 0))) / 2;
            } else x = (layer->w - W) / 2;
        }
        if (k == i) return x;
        x += o.width + (o.kind == UI_CHBX ? 10 : 0) + 8;
        start = o.ends_row;
    }
    return x;
}

inline int find(const char* text) {
    for (int i = 0; i < num_options; i++)
        if (options[i].label && strstr(options[i].label, text)) return i;
    return -1;
}

// The bar of a left-aligned slider or combo that starts its row.
struct Bar {
    int y, x0, x1;
};
inline Bar bar(const Bitmap* layer, int i) {
    int W = widest(), x = (layer->w - W) / 2;
    return {rows(layer)[i] + options[i].height, x - 1, x - 1 + W + 3};
}

}  // namespace dialog_layout
