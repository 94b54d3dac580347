#pragma once
// The popover's panes as the hub sees them: each pane's controller with the
// delegate interface through which it reports to the hub.
#include "app/LoginViewController.h"
#include "app/LoginMfaViewController.h"
#include "app/views/FileDropViewController.h"
#include "app/views/WorkspacesViewController.h"
#include "app/views/MarketplaceViewController.h"
#include "app/views/TransfersViewController.h"
#include "app/PreferencesViewController.h"
#include "app/views/AdViewController.h"
