# An I2C bus with an optional lock, usable as a context manager, and
# register access to one device on it. Needs a machine module that has
# I2C and Pin: a script supplies its own.
import _thread


class _NoLock:

    def acquire(self):
        pass

    def release(self):
        pass

    def is_locked(self):
        return False


class I2C:

    class Bus:

        def __init__(self, host, scl, sda, freq=400000, use_locks=False):
            import machine
            if not hasattr(machine, "I2C") or not hasattr(machine, "Pin"):
                raise RuntimeError("machine.I2C and machine.Pin are needed for an I2C bus")
            self._bus = machine.I2C(host, scl=machine.Pin(scl), sda=machine.Pin(sda), freq=freq)
            self._lock = _thread.allocate_lock() if use_locks else _NoLock()

        def __enter__(self):
            self._lock.acquire()
            return self

        def __exit__(self, exc_type, exc_value, traceback):
            self._lock.release()

        def scan(self):
            self._lock.acquire()
            try:
                return self._bus.scan()
            finally:
                self._lock.release()

        def start(self):
            self._bus.start()

        def stop(self):
            self._bus.stop()

        def readinto(self, buf, nack=True):
            self._bus.readinto(buf, nack)

        def write(self, buf):
            return self._bus.write(buf)

        def readfrom(self, addr, nbytes, stop=True):
            return self._bus.readfrom(addr, nbytes, stop)

        def readfrom_into(self, addr, buf, stop=True):
            self._bus.readfrom_into(addr, buf, stop)

        def writeto(self, addr, buf, stop=True):
            return self._bus.writeto(addr, buf, stop)

        def writevto(self, addr, vector, stop=True):
            return self._bus.writevto(addr, vector, stop)

        def readfrom_mem(self, addr, memaddr, nbytes, addrsize=8):
            return self._bus.readfrom_mem(addr, memaddr, nbytes, addrsize=addrsize)

        def readfrom_mem_into(self, addr, memaddr, buf, addrsize=8):
            self._bus.readfrom_mem_into(addr, memaddr, buf, addrsize=addrsize)

        def writeto_mem(self, addr, memaddr, buf, addrsize=8):
            self._bus.writeto_mem(addr, memaddr, buf, addrsize=addrsize)

    class Device:

        def __init__(self, bus, dev_id, reg_bits=8):
            self._bus = bus
            self.dev_id = dev_id
            self._reg_bits = reg_bits

        def read_mem(self, memaddr, num_bytes=None, buf=None):
            with self._bus:
                if num_bytes is not None:
                    return self._bus.readfrom_mem(self.dev_id, memaddr, num_bytes, addrsize=self._reg_bits)
                self._bus.readfrom_mem_into(self.dev_id, memaddr, buf, addrsize=self._reg_bits)
                return None

        def write_mem(self, memaddr, buf):
            with self._bus:
                self._bus.writeto_mem(self.dev_id, memaddr, buf, addrsize=self._reg_bits)

        def read(self, num_bytes=None, buf=None):
            with self._bus:
                if num_bytes is not None:
                    return self._bus.readfrom(self.dev_id, num_bytes)
                self._bus.readfrom_into(self.dev_id, buf)

        def write(self, buf):
            self._bus.writeto(self.dev_id, buf)

        def write_readinto(self, write_buf, read_buf):
            n = int(self._reg_bits / 8)
            memaddr = 0
            for i in range(n):
                memaddr |= write_buf[i] << ((n - i - 1) * 8)
            self.read_mem(memaddr, buf=read_buf)
