'''A stand-in bluetoothd for the client's tests: python3-dbusmock's bluez5
template, plus what the client uses of a Serial Port connection.

Run on a private bus:
    /usr/bin/python3 -m dbusmock --system -t mock_bluez.py -p JSON

JSON parameters:
    adapters: [{name, powered (default true), power_state}]  no entry: no adapter
    devices:  [{adapter, address, alias, paired, uuids, connect}]  known at start
    in_range: [{... as devices, delay_ms}]  appear once a discovery starts
    device_program, panel: korvathene-device and the panel it serves
    device_log: where that korvathene-device writes its log
A device's "connect" is "serve" (a socket pair: one end to a korvathene-device
started here with --fd, the other handed to the client's registered profile
by NewConnection, before ConnectProfile returns, as bluetoothd does),
"impostor" (the same, but NewConnection comes from another bus connection
than bluetoothd's, and ConnectProfile succeeds whatever the client says) or
"ERROR-NAME|MESSAGE" (ConnectProfile fails so). Prints "ready" once loaded;
run it with -l LOGFILE, so that the calls are logged there and not on stdout.
'''

import socket
import subprocess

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

state = {'profile': None, 'owner': None, 'program': None, 'panel': None, 'log': None,
         'children': []}


def watch_registrations(_connection, message):
    '''Records who registers the Serial Port profile: NewConnection goes there.'''
    if (message.get_type() == 1 and message.get_member() == 'RegisterProfile'
            and message.get_interface() == bluez5.PROFILE_MANAGER_IFACE):
        args = message.get_args_list()
        if len(args) >= 2 and str(args[1]).lower() == SERIAL_PORT:
            state['owner'] = message.get_sender()
            state['profile'] = str(args[0])
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


def register_profile(_manager, path, uuid, options):
    if str(options.get('Role', '')) != 'client':
        raise dbus.exceptions.DBusException('client role expected',
                                            name='org.bluez.Error.InvalidArguments')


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
    name, _, text = behaviour.partition('|')
    raise dbus.exceptions.DBusException(text, name=name)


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
        return
    if announce:
        device.UpdateProperties(DEVICE_IFACE, changes)
    else:
        for key, value in changes.items():
            device.props[DEVICE_IFACE][key] = value


def start_discovery(adapter):
    adapter.props[ADAPTER_IFACE]['Discovering'] = dbus.Boolean(True)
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
    mock.connection.add_message_filter(watch_registrations)
    manager = mockobject.objects['/org/bluez']
    manager.AddMethod(bluez5.PROFILE_MANAGER_IFACE, 'RegisterProfile', 'osa{sv}', '',
                      register_profile)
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
    for spec in parameters.get('devices', []):
        add_device(mock, spec, False)
    print('ready', flush=True)
