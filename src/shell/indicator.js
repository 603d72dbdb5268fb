// Pomari in GNOME Shell's top bar: the phase symbol and the time left, and the menu Pomari
// exports over com.canonical.dbusmenu, drawn with the shell's own menus.
//
// Loaded both as a legacy module (GNOME Shell 43-44, where top-level `var`s are what a module
// exports) and as an ES module (45 and later, where the build appends the export). Everything
// the shell provides comes in through `shell`, so this file imports nothing itself.
//
// Nothing is polled: the countdown is worked out here from the end time Pomari publishes, and
// Pomari is asked again only when it says that its state or its menu changed.

var SERVICE = 'org.pomari.Pomari';
var OBJECT_PATH = '/org/pomari/Pomari';
var INTERFACE = 'org.pomari.Pomari';
// Owned while the indicator is on: Pomari then leaves its status item to other panels.
var TOP_BAR_NAME = 'org.pomari.Pomari.TopBar';
var MENU_INTERFACE = 'com.canonical.dbusmenu';

// A menu row's label without its mnemonic marks ("_Quit" reads "Quit", "__" is one "_").
function plainLabel(label) {
    return String(label ?? '').replace(/__|_/g, m => (m === '__' ? '_' : ''));
}

// The text the countdown shows for seconds left: "mm:ss", or whole minutes (rounded up, as
// Pomari's own panel item counts them) in the pattern Pomari gives ("%d min").
function countdownText(seconds, withSeconds, minutesPattern) {
    const s = Math.max(0, Math.ceil(seconds));
    if (withSeconds) {
        const m = Math.floor(s / 60);
        const r = s % 60;
        return `${m < 10 ? '0' : ''}${m}:${r < 10 ? '0' : ''}${r}`;
    }
    const minutes = Math.ceil(s / 60);
    return String(minutesPattern || '%d').replace(/%(?:l{0,2})d/, String(minutes));
}

// How long until the text countdownText shows for seconds changes, in milliseconds.
function msUntilChange(seconds, withSeconds) {
    if (seconds <= 0)
        return -1;
    const shown = Math.ceil(seconds);
    const next = withSeconds ? shown - 1 : (Math.ceil(shown / 60) - 1) * 60;
    return Math.max(1, Math.ceil((seconds - next) * 1000));
}

// The shape of a layout node, (ia{sv}av) unpacked: ids only, to tell whether a new layout can
// be taken in by updating the rows already drawn.
function shapeOf(node) {
    return `${node[0]}(${node[2].map(shapeOf).join(',')})`;
}

var PomariIndicator = class PomariIndicator {
    constructor(shell, extensionPath) {
        this._shell = shell;
        this._path = extensionPath;
        this._bus = shell.Gio.DBus.session;
        this._cancellable = new shell.Gio.Cancellable();
        this._state = null;
        this._owner = null;
        this._button = null;
        this._timer = 0;
        this._stateSignal = 0;
        this._menuSignal = 0;
        this._menuBus = '';
        this._menuPath = '';
        this._rows = new Map();
        this._shape = '';
        this._layoutPending = false;
        this._layoutAgain = false;
        this._nameId = shell.Gio.bus_own_name_on_connection(
            this._bus, TOP_BAR_NAME, shell.Gio.BusNameOwnerFlags.NONE, null, null);
        this._watchId = shell.Gio.bus_watch_name_on_connection(
            this._bus, SERVICE, shell.Gio.BusNameWatcherFlags.NONE,
            (_c, _name, owner) => this._appeared(owner), () => this._vanished());
    }

    destroy() {
        const {Gio} = this._shell;
        this._cancellable.cancel();
        Gio.bus_unwatch_name(this._watchId);
        Gio.bus_unown_name(this._nameId);
        this._vanished();
    }

    // ---- Pomari's state ----

    _appeared(owner) {
        this._vanished();
        this._owner = owner;
        this._stateSignal = this._bus.signal_subscribe(
            owner, 'org.freedesktop.DBus.Properties', 'PropertiesChanged', OBJECT_PATH,
            INTERFACE, this._shell.Gio.DBusSignalFlags.NONE, () => this._fetchState());
        this._fetchState();
    }

    _vanished() {
        this._stopTimer();
        if (this._stateSignal)
            this._bus.signal_unsubscribe(this._stateSignal);
        this._stateSignal = 0;
        this._forgetMenu();
        this._owner = null;
        this._state = null;
        this._shownSymbol = null;
        if (this._button)
            this._button.destroy();
        this._button = null;
    }

    // done hears the reply; failures are logged unless quiet (a click may end Pomari before
    // it answers).
    _call(name, path, iface, method, params, replyType, done, quiet = false) {
        const {Gio} = this._shell;
        this._bus.call(name, path, iface, method, params, replyType, Gio.DBusCallFlags.NONE,
            5000, this._cancellable, (bus, result) => {
                let reply = null;
                try {
                    reply = bus.call_finish(result);
                } catch (e) {
                    if (!quiet && !e.matches?.(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                        logError(e, `Pomari: ${method}`);
                    return;
                }
                done?.(reply);
            });
    }

    _fetchState() {
        const {GLib} = this._shell;
        const owner = this._owner;
        this._call(owner, OBJECT_PATH, 'org.freedesktop.DBus.Properties', 'GetAll',
            new GLib.Variant('(s)', [INTERFACE]), GLib.VariantType.new('(a{sv})'), reply => {
                if (owner !== this._owner)
                    return;
                const [props] = reply.recursiveUnpack();
                this._state = {
                    phase: String(props.Phase ?? 'idle'),
                    paused: Boolean(props.Paused),
                    endTime: Number(props.EndTime ?? 0),
                    secondsLeft: Number(props.SecondsLeft ?? 0),
                    withSeconds: props.SecondsInPanel !== false,
                    symbol: String(props.Symbol ?? 'timer'),
                    minutesPattern: String(props.MinutesPattern ?? '%d'),
                    statusText: String(props.StatusText ?? 'Pomari'),
                };
                this._ensureButton();
                this._useMenu(String(props.MenuBus ?? ''), String(props.MenuPath ?? ''));
                this._show();
            });
    }

    // ---- the top bar ----

    _ensureButton() {
        if (this._button)
            return;
        const {St, Clutter, Main, PanelMenu} = this._shell;
        this._button = new PanelMenu.Button(0.0, 'Pomari', false);
        const box = new St.BoxLayout({style_class: 'panel-status-indicators-box'});
        this._icon = new St.Icon({style_class: 'system-status-icon'});
        this._label = new St.Label({y_align: Clutter.ActorAlign.CENTER, visible: false});
        this._label.clutter_text.x_align = Clutter.ActorAlign.START;
        box.add_child(this._icon);
        box.add_child(this._label);
        this._button.add_child(box);
        this._button.label_actor = this._label;
        this._button.menu.connect('open-state-changed', (_menu, open) => {
            if (!open)
                this._collapseAll();
            this._menuOpened(0, open);
        });
        Main.panel.addToStatusArea('pomari', this._button);
        this._buildMenu(null);
    }

    _symbolIcon(symbol) {
        const {Gio} = this._shell;
        // The name comes from another process: only the drawings that ship here are looked up.
        const name = /^[a-z][a-z.]*$/.test(symbol) ? symbol : 'timer';
        const file = Gio.File.new_for_path(`${this._path}/icons/pomari-${name}-symbolic.svg`);
        return new Gio.FileIcon({file});
    }

    _show() {
        if (!this._button || !this._state)
            return;
        const st = this._state;
        if (this._shownSymbol !== st.symbol) {
            this._shownSymbol = st.symbol;
            this._icon.gicon = this._symbolIcon(st.symbol);
        }
        this._stopTimer();
        if (st.phase === 'idle') {
            this._label.visible = false;
            this._label.text = '';
        } else {
            const left = this._secondsLeft();
            this._label.text = countdownText(left, st.withSeconds, st.minutesPattern);
            this._label.visible = true;
            const delay = st.paused ? -1 : msUntilChange(left, st.withSeconds);
            if (delay > 0) {
                this._timer = this._shell.GLib.timeout_add(this._shell.GLib.PRIORITY_DEFAULT,
                    delay, () => {
                        this._timer = 0;
                        this._show();
                        return this._shell.GLib.SOURCE_REMOVE;
                    });
            }
        }
        this._button.accessible_name = st.statusText;
    }

    _secondsLeft() {
        const st = this._state;
        if (st.paused || !st.endTime)
            return st.secondsLeft;
        return st.endTime - this._shell.GLib.get_real_time() / 1e6;
    }

    _stopTimer() {
        if (this._timer)
            this._shell.GLib.source_remove(this._timer);
        this._timer = 0;
    }

    // ---- the menu ----

    _useMenu(bus, path) {
        if (bus === this._menuBus && path === this._menuPath)
            return;
        this._forgetMenu();
        if (!bus || !path || !this._shell.Gio.dbus_is_name(bus) ||
            !this._shell.GLib.Variant.is_object_path(path))
            return;
        this._menuBus = bus;
        this._menuPath = path;
        this._menuSignal = this._bus.signal_subscribe(bus, MENU_INTERFACE, null, path, null,
            this._shell.Gio.DBusSignalFlags.NONE, (_c, _s, _p, _i, signal) => {
                if (signal === 'LayoutUpdated' || signal === 'ItemsPropertiesUpdated')
                    this._fetchLayout();
            });
        this._fetchLayout();
    }

    _forgetMenu() {
        if (this._menuSignal)
            this._bus.signal_unsubscribe(this._menuSignal);
        this._menuSignal = 0;
        this._menuBus = '';
        this._menuPath = '';
        this._shape = '';
    }

    // One GetLayout at a time; changes that come meanwhile are taken in by one more.
    _fetchLayout() {
        if (this._layoutPending) {
            this._layoutAgain = true;
            return;
        }
        const {GLib} = this._shell;
        const bus = this._menuBus;
        this._layoutPending = true;
        this._call(bus, this._menuPath, MENU_INTERFACE, 'GetLayout',
            new GLib.Variant('(iias)', [0, -1, []]), GLib.VariantType.new('(u(ia{sv}av))'),
            reply => {
                this._layoutPending = false;
                if (bus === this._menuBus)
                    this._takeLayout(reply.get_child_value(1));
                if (this._layoutAgain) {
                    this._layoutAgain = false;
                    this._fetchLayout();
                }
            });
    }

    _unpackNode(variant) {
        const id = variant.get_child_value(0).unpack();
        const props = variant.get_child_value(1).recursiveUnpack();
        const list = variant.get_child_value(2);
        const children = [];
        for (let i = 0; i < list.n_children(); i++)
            children.push(this._unpackNode(list.get_child_value(i).get_variant()));
        return [id, props, children];
    }

    _takeLayout(variant) {
        if (!this._button)
            return;
        const root = this._unpackNode(variant);
        const shape = shapeOf(root);
        if (shape === this._shape) {
            // The same rows: updated where they stand, so that an open menu keeps its place.
            this._updateRows(root[2]);
            return;
        }
        this._shape = shape;
        this._buildMenu(root);
    }

    _buildMenu(root) {
        const menu = this._button.menu;
        menu.removeAll();
        this._rows.clear();
        if (root)
            this._addRows(menu, root[2]);
    }

    // Rows of the top menu and of its submenus. The shell opens one submenu at a time, in
    // place, and a submenu opened within another would close its parent: a submenu two levels
    // down is drawn as a row that shows its own rows, indented, below itself.
    _addRows(menu, nodes, within = null) {
        const {PopupMenu} = this._shell;
        for (const [id, props, children] of nodes) {
            const entry = {row: null, props, within, expanded: false};
            const parent = props['children-display'] === 'submenu' || children.length > 0;
            if (props.type === 'separator') {
                entry.row = new PopupMenu.PopupSeparatorMenuItem();
            } else if (parent && menu === this._button.menu) {
                entry.row = new PopupMenu.PopupSubMenuMenuItem('', false);
                this._addRows(entry.row.menu, children);
                entry.row.menu.connect('open-state-changed', (_m, open) => {
                    if (!open)
                        this._collapseAll();
                    this._menuOpened(id, open);
                });
            } else if (parent) {
                entry.row = this._expander(id, entry);
            } else {
                entry.row = new PopupMenu.PopupMenuItem('');
                entry.row.connect('activate', () => this._event(id, 'clicked'));
            }
            this._rows.set(id, entry);
            menu.addMenuItem(entry.row);
            this._apply(entry);
            if (parent && menu !== this._button.menu)
                this._addRows(menu, children, entry);
        }
    }

    // A submenu's row that opens in place within its own submenu: the shell's submenu row, with
    // its arrow, its expandable state and its keys, showing the rows that follow it.
    _expander(id, entry) {
        const row = new this._shell.PopupMenu.PopupSubMenuMenuItem('', false);
        row._getOpenState = () => entry.expanded;
        row._setOpenState = open => {
            if (open === entry.expanded)
                return;
            entry.expanded = open;
            if (row._triangle)
                row._triangle.rotation_angle_z = open ? 90 : 0;
            for (const other of this._rows.values())
                if (other.within === entry)
                    this._apply(other);
            this._menuOpened(id, open);
        };
        return row;
    }

    _collapseAll() {
        for (const entry of this._rows.values())
            if (entry.expanded)
                entry.row._setOpenState(false);
    }

    _updateRows(nodes) {
        for (const [id, props, children] of nodes) {
            const entry = this._rows.get(id);
            if (entry) {
                entry.props = props;
                this._apply(entry);
            }
            this._updateRows(children);
        }
    }

    _apply(entry) {
        const {PopupMenu} = this._shell;
        const {row, props, within} = entry;
        row.visible = props.visible !== false && (!within || within.expanded);
        if (props.type === 'separator')
            return;
        row.label.text = plainLabel(props.label);
        row.setSensitive(props.enabled !== false);
        if (within)
            row.label.style = 'padding-left: 1.5em;';
        if (row instanceof PopupMenu.PopupSubMenuMenuItem)
            return;
        let ornament = PopupMenu.Ornament.NONE;
        if (props['toggle-type'] === 'checkmark' && props['toggle-state'] === 1)
            ornament = PopupMenu.Ornament.CHECK;
        else if (props['toggle-type'] === 'radio' && props['toggle-state'] === 1)
            ornament = PopupMenu.Ornament.DOT;
        row.setOrnament(ornament);
    }

    _menuOpened(id, open) {
        if (!this._menuBus)
            return;
        const {GLib} = this._shell;
        if (open)
            this._call(this._menuBus, this._menuPath, MENU_INTERFACE, 'AboutToShow',
                new GLib.Variant('(i)', [id]), null, null);
        this._event(id, open ? 'opened' : 'closed');
    }

    _event(id, name) {
        if (!this._menuBus)
            return;
        const {GLib} = this._shell;
        this._call(this._menuBus, this._menuPath, MENU_INTERFACE, 'Event',
            new GLib.Variant('(isvu)', [id, name, GLib.Variant.new_int32(0),
                global.get_current_time()]), null, null, true);
    }
};
