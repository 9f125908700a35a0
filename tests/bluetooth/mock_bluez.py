'''A stand-in bluetoothd for the client's tests: python3-dbusmock's bluez5
template, plus what the client uses of a Serial Port connection, and ways to
lie as a broken or hostile bluetoothd would.

Run on a private bus:
    /usr/bin/python3 -m dbusmock --system -t mock_bluez.py -p JSON

JSON parameters:
    adapters: [{name, powered (default true), power_state}]  no entry: no adapter
    devices:  [{adapter, address, alias, paired, uuids, connect}]  known at start
    in_range: [{... as devices, delay_ms}]  appear once a discovery starts
    device_program, panel: korvathene-device and the panel it serves
    device_log: where that korvathene-device writes its log
    delay_ms, delay: every method call named in `delay` (all when it is
        missing) is answered only after delay_ms; the stand-in does nothing
        else meanwhile
    silent: [method names]  calls that are never answered
    known_junk: N  devices known at start besides `devices` (no serial port)
    flood: {devices, alias_changes, last}  each discovery announces `devices`
        devices without a serial port as fast as the bus takes them, changes
        the alias of the first known device `alias_changes` times (the last
        alias is "Last"), then announces `last` (a device as in `devices`)
A device's "connect" is "serve" (a socket pair: one end to a korvathene-device
started here with --fd, the other handed to the client's registered profile
by NewConnection, before ConnectProfile returns, as bluetoothd does),
"impostor" (the same, but NewConnection comes from another bus connection
than bluetoothd's, and ConnectProfile succeeds whatever the client says),
"fd:KIND" (NewConnection hands over something else: zero (/dev/zero), pipe,
directory, listening (a listening socket), datagram, unconnected (a stream
socket never connected); ConnectProfile succeeds if the client takes it) or
"ERROR-NAME|MESSAGE" (ConnectProfile fails so). Prints "ready" once loaded;
run it with -l LOGFILE, so that the calls are logged there and not on stdout.
'''

import os
import socket
import subprocess
import time

import dbus
import dbus.bus
import dbus.lowlevel
from dbusmock import mockobject
from dbusmock.templates import bluez5
from gi.repository import GLib

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

SERIAL_PORT = '00001101-0000-1000-8000-00805f9b34fb'
ADAPTER_IFACE = bluez5.ADAPTER_IFACE
DEVICE_IFACE = bluez5.DEVICE_IFACE

AUDIO_SINK = '0000110b-0000-1000-8000-00805f9b34fb'

state = {'profile': None, 'owner': None, 'program': None, 'panel': None, 'log': None,
         'children': [], 'kept': [], 'delay_ms': 0, 'delay': None, 'silent': [],
         'flood': None, 'floods': 0, 'connection': None}


def watch_calls(_connection, message):
    '''Records who registers the Serial Port profile (NewConnection goes
    there), and delays or swallows the calls the scenario says.'''
    if message.get_type() != 1:  # method calls only
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    member = message.get_member()
    if member in state['silent']:
        return dbus.lowlevel.HANDLER_RESULT_HANDLED
    if state['delay_ms'] and (state['delay'] is None or member in state['delay']):
        time.sleep(state['delay_ms'] / 1000)
    if member == 'RegisterProfile' and message.get_interface() == bluez5.PROFILE_MANAGER_IFACE:
        args = message.get_args_list()
        if len(args) >= 2 and str(args[1]).lower() == SERIAL_PORT:
            state['owner'] = message.get_sender()
            state['profile'] = str(args[0])
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


def register_profile(_manager, path, uuid, options):
    if str(options.get('Role', '')) != 'client':
        raise dbus.exceptions.DBusException('client role expected',
                                            name='org.bluez.Error.InvalidArguments')


def unregister_profile(_manager, path):
    if state['profile'] == str(path):
        state['profile'] = None


def bad_descriptor(kind):
    '''Something that is not a connected stream socket; what keeps it alive
    stays in state['kept'].'''
    if kind == 'zero':
        return os.open('/dev/zero', os.O_RDONLY)
    if kind == 'pipe':
        read_end, write_end = os.pipe()
        state['kept'].append(write_end)
        return read_end
    if kind == 'directory':
        return os.open('/', os.O_RDONLY | os.O_DIRECTORY)
    if kind == 'listening':
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(f'\0kvt-listening-{os.getpid()}-{len(state["kept"])}')
        listener.listen(1)
        state['kept'].append(listener)
        return os.dup(listener.fileno())
    if kind == 'datagram':
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        state['kept'].append(theirs)
        return ours.detach()
    return socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).detach()


def hand_over_bad(device, kind):
    if not state['profile']:
        raise dbus.exceptions.DBusException('br-connection-profile-unavailable',
                                            name='org.bluez.Error.Failed')
    fd = bad_descriptor(kind)
    profile = device.connection.get_object(state['owner'], state['profile'], introspect=False)
    try:
        profile.NewConnection(dbus.ObjectPath(device.path), dbus.types.UnixFd(fd),
                              dbus.Dictionary({}, signature='sv'),
                              dbus_interface='org.bluez.Profile1', timeout=10)
    except dbus.exceptions.DBusException as e:
        raise dbus.exceptions.DBusException('br-connection-refused',
                                            name='org.bluez.Error.Failed') from e
    finally:
        os.close(fd)


def serve(device, impostor=False):
    if not state['profile']:
        raise dbus.exceptions.DBusException('br-connection-profile-unavailable',
                                            name='org.bluez.Error.Failed')
    ours, theirs = socket.socketpair()
    with open(state['log'] or '/dev/null', 'a', encoding='utf-8') as log:
        child = subprocess.Popen([state['program'], state['panel'], '--fd', str(theirs.fileno())],
                                 pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=log)
    state['children'].append(child)
    theirs.close()
    # An impostor: another program on the bus, not bluetoothd, hands a socket over.
    bus = dbus.bus.BusConnection(dbus.bus.BUS_SYSTEM) if impostor else device.connection
    profile = bus.get_object(state['owner'], state['profile'], introspect=False)
    try:
        profile.NewConnection(dbus.ObjectPath(device.path),
                              dbus.types.UnixFd(ours), dbus.Dictionary({}, signature='sv'),
                              dbus_interface='org.bluez.Profile1', timeout=10)
    except dbus.exceptions.DBusException as e:
        if not impostor:
            raise dbus.exceptions.DBusException('br-connection-refused',
                                                name='org.bluez.Error.Failed') from e
    finally:
        ours.close()
        if impostor:
            bus.close()


def connect_profile(device, uuid):
    if str(uuid).lower() != SERIAL_PORT:
        raise dbus.exceptions.DBusException('br-connection-profile-unavailable',
                                            name='org.bluez.Error.InvalidArguments')
    behaviour = device.kvt_connect
    if behaviour in ('serve', 'impostor'):
        serve(device, behaviour == 'impostor')
        return
    if behaviour.startswith('fd:'):
        hand_over_bad(device, behaviour[3:])
        return
    name, _, text = behaviour.partition('|')
    raise dbus.exceptions.DBusException(text, name=name)


def device_path(spec):
    return ('/org/bluez/' + spec.get('adapter', 'hci0') + '/dev_' +
            spec['address'].replace(':', '_').upper())


def add_device(mock, spec, announce):
    path = bluez5.AddDevice(mock, spec.get('adapter', 'hci0'), spec['address'],
                            spec.get('alias', ''))
    device = mockobject.objects[path]
    device.kvt_connect = spec.get('connect', 'org.bluez.Error.Failed|br-connection-page-timeout')
    device.AddMethod(DEVICE_IFACE, 'ConnectProfile', 's', '', connect_profile)
    changes = {}
    if spec.get('paired'):
        changes['Paired'] = dbus.Boolean(True)
    if spec.get('uuids'):
        changes['UUIDs'] = dbus.Array(spec['uuids'], signature='s')
    if not changes:
        return path
    if announce:
        device.UpdateProperties(DEVICE_IFACE, changes)
    else:
        for key, value in changes.items():
            device.props[DEVICE_IFACE][key] = value
    return path


def emit(path, interface, member, signature, *args):
    message = dbus.lowlevel.SignalMessage(path, interface, member)
    message.append(*args, signature=signature)
    state['connection'].send_message(message)


def flood(adapter, spec):
    '''Announces devices and alias changes in batches, as fast as the bus
    takes them, then the last device.'''
    state['floods'] += 1
    base = state['floods'] * 0x100000
    adapter_path = dbus.ObjectPath(adapter.path)
    known = adapter.kvt_first_known
    devices = spec.get('devices', 0)
    changes = spec.get('alias_changes', 0) if known else 0
    step = [0]

    def batch():
        if not adapter.props[ADAPTER_IFACE]['Discovering']:
            return False
        for _ in range(500):
            i = step[0]
            step[0] += 1
            if i >= devices + changes:
                last = spec.get('last')
                if last and device_path(last) not in mockobject.objects:
                    add_device(adapter.kvt_mock, last, True)
                return False
            if i < devices:
                number = base + i
                address = ':'.join(f'{(number >> s) & 0xff:02X}' for s in (40, 32, 24, 16, 8, 0))
                path = adapter.path + '/dev_' + address.replace(':', '_')
                emit('/', 'org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}',
                     dbus.ObjectPath(path), {DEVICE_IFACE: dbus.Dictionary({
                         'Address': dbus.String(address), 'Alias': dbus.String(f'Junk {i}'),
                         'Adapter': adapter_path, 'Paired': dbus.Boolean(False),
                         'UUIDs': dbus.Array([AUDIO_SINK], signature='s')}, signature='sv')})
            else:
                alias = 'Last' if i == devices + changes - 1 else f'Alias {i}'
                emit(known, 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                     DEVICE_IFACE, dbus.Dictionary({'Alias': dbus.String(alias)}, signature='sv'),
                     dbus.Array([], signature='s'))
        return True
    GLib.idle_add(batch)


def start_discovery(adapter):
    adapter.props[ADAPTER_IFACE]['Discovering'] = dbus.Boolean(True)
    if state['flood']:
        flood(adapter, state['flood'])
    for spec in adapter.kvt_in_range:
        def appear(spec=spec):
            if adapter.props[ADAPTER_IFACE]['Discovering']:
                add_device(adapter.kvt_mock, spec, True)
            return False
        GLib.timeout_add(spec.get('delay_ms', 50), appear)
    adapter.kvt_in_range = []


def stop_discovery(adapter):
    adapter.props[ADAPTER_IFACE]['Discovering'] = dbus.Boolean(False)


def load(mock, parameters):
    mockobject.objects[MAIN_OBJ] = mock  # the bluez5 helpers signal from it
    bluez5.load(mock, {})
    state['program'] = parameters.get('device_program')
    state['panel'] = parameters.get('panel')
    state['log'] = parameters.get('device_log')
    state['delay_ms'] = parameters.get('delay_ms', 0)
    state['delay'] = parameters.get('delay')
    state['silent'] = parameters.get('silent', [])
    state['flood'] = parameters.get('flood')
    state['connection'] = mock.connection
    mock.connection.add_message_filter(watch_calls)
    manager = mockobject.objects['/org/bluez']
    manager.AddMethod(bluez5.PROFILE_MANAGER_IFACE, 'RegisterProfile', 'osa{sv}', '',
                      register_profile)
    manager.AddMethod(bluez5.PROFILE_MANAGER_IFACE, 'UnregisterProfile', 'o', '',
                      unregister_profile)
    for spec in parameters.get('adapters', []):
        path = bluez5.AddAdapter(mock, spec['name'], 'korvathene-test')
        adapter = mockobject.objects[path]
        adapter.props[ADAPTER_IFACE]['Powered'] = dbus.Boolean(spec.get('powered', True))
        if 'power_state' in spec:
            adapter.props[ADAPTER_IFACE]['PowerState'] = dbus.String(spec['power_state'])
        adapter.kvt_mock = mock
        adapter.kvt_in_range = [d for d in parameters.get('in_range', [])
                                if d.get('adapter', 'hci0') == spec['name']]
        adapter.AddMethod(ADAPTER_IFACE, 'StartDiscovery', '', '', start_discovery)
        adapter.AddMethod(ADAPTER_IFACE, 'StopDiscovery', '', '', stop_discovery)
        adapter.kvt_first_known = None
    for spec in parameters.get('devices', []):
        path = add_device(mock, spec, False)
        adapter = mockobject.objects['/org/bluez/' + spec.get('adapter', 'hci0')]
        adapter.kvt_first_known = adapter.kvt_first_known or path
    for i in range(parameters.get('known_junk', 0)):
        add_device(mock, {'address': f'00:AA:00:00:{i >> 8:02X}:{i & 0xff:02X}',
                          'alias': f'Known {i}', 'uuids': [AUDIO_SINK]}, False)
    print('ready', flush=True)
