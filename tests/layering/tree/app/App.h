/*
 * Offers 42 inline and declares a sum that App.cpp defines.
 */
#pragma once
inline int app_answer() { return 42; }
int app_value();
