/*
 * Exits with 0 when net's 3 and the inline 42 make 45.
 */
#include "app/App.h"
int main() { return app_value() == 45 ? 0 : 1; }
