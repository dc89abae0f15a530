// PC scan codes (set 1 make codes, without the 0xE0 prefix of the extended
// keys) of the 70 keys the key table knows: what the editor receives for a
// key press. Both Alt keys give scan_alt and both Ctrl keys scan_ctrl.
#pragma once

enum scan_code : int {
    scan_escape = 1,
    scan_1 = 2, scan_2 = 3, scan_3 = 4, scan_4 = 5, scan_5 = 6,
    scan_6 = 7, scan_7 = 8, scan_8 = 9, scan_9 = 10, scan_0 = 11,
    scan_backspace = 14,
    scan_tab = 15,
    scan_q = 16, scan_w = 17, scan_e = 18, scan_r = 19, scan_t = 20,
    scan_y = 21, scan_u = 22, scan_i = 23, scan_o = 24, scan_p = 25,
    scan_enter = 28,
    scan_ctrl = 29,
    scan_a = 30, scan_s = 31, scan_d = 32, scan_f = 33, scan_g = 34,
    scan_h = 35, scan_j = 36, scan_k = 37, scan_l = 38,
    scan_left_shift = 42,
    scan_z = 44, scan_x = 45, scan_c = 46, scan_v = 47, scan_b = 48,
    scan_n = 49, scan_m = 50,
    scan_right_shift = 54,
    scan_alt = 56,
    scan_space = 57,
    scan_caps_lock = 58,
    scan_f1 = 59, scan_f2 = 60, scan_f3 = 61, scan_f4 = 62, scan_f5 = 63,
    scan_f6 = 64, scan_f7 = 65, scan_f8 = 66, scan_f9 = 67, scan_f10 = 68,
    scan_home = 71,
    scan_up = 72,
    scan_page_up = 73,
    scan_left = 75,
    scan_right = 77,
    scan_end = 79,
    scan_down = 80,
    scan_page_down = 81,
    scan_insert = 82,
    scan_delete = 83,
    scan_f11 = 87, scan_f12 = 88,
};
