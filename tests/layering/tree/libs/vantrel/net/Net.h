/*
 * Declares the value that both the engine and the app build on.
 */
#pragma once
int net_value();
