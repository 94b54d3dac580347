/*
 * Declares the agent's value, which its main and the tree test check.
 */
#pragma once
int engine_value();
