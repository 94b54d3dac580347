/*
 * Declares the value to which the linux files source adds one.
 */
#pragma once
int base_value();
