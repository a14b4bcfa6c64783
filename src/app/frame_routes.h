// The frame's own routes: the settings of the display currency and the language, the API
// description in desktop mode, and the start page.
#pragma once

namespace qm::app {

class App;
void register_frame_routes(App& app);

}  // namespace qm::app
