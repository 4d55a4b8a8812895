// The option menus the toolbar opens: Model, Loading, Extras, TV, Sound,
// Mouse and Keyboard. Each call (re)builds its menu as the open dialog.
#pragma once

void menu_model(void);
void menu_loading(void);
void menu_extras(void);
void menu_tv(void);
void menu_sound(void);
void menu_mouse(void);
void menu_keyboard(void);

// The combos whose changes the overlay turns into commands once the left
// button is up: model index 0-6, CPU speed index 0-6 and zoom 1-5.
extern int menu_model_index, menu_cpu_index, menu_zoom_index;
// The values last seen (set when the menus are built).
extern int menu_model_seen, menu_cpu_seen, menu_zoom_seen;
// The model codes and CPU speeds the combos' positions stand for.
extern const int menu_models[7];
extern const int menu_speeds[7];
// Posts "MODE", "CPU" or "ZOOM" for a combo that changed, once the left
// button is up; left_button is the button's state this frame.
void menu_watch(int left_button);
