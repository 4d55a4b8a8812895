#include "ui/menus.h"
int menu_model_index, menu_cpu_index, menu_zoom_index, menu_model_seen, menu_cpu_seen, menu_zoom_seen;
