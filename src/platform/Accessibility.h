#pragma once

// What assistive technology reads for Pomari's windows.
namespace Accessibility {

// A window made of a plain widget reads as a window with its title, as windows of other programs
// do, rather than as an unnamed pane. Once per process; later calls do nothing.
void install();

} // namespace Accessibility
