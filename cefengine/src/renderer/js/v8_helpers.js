// The layer's helpers in every JavaScript context, evaluated before any page
// code runs. Built-ins are taken when the context is new, before page code
// could replace them, so the layer's own work does not depend on the page.
(function() {
  var dp = Object.defineProperty, apply = Reflect.apply, is = Object.is;
  var toStr = Object.prototype.toString, DateC = Date;
  var getTime = Date.prototype.getTime, ErrorC = Error, WM = WeakMap;
  var wmGet = WeakMap.prototype.get, wmSet = WeakMap.prototype.set;
  var clone = typeof structuredClone === 'function' ? structuredClone : null;
  var ProxyC = Proxy, reflGet = Reflect.get, reflSet = Reflect.set;
  var data = new WM();
  return {
    wrap: function(n, name) {
      var f = function() { return n(this, arguments); };
      dp(f, 'name', {value: name, configurable: true});
      return f;
    },
    call: function(f, t, a) { return apply(f, t, a); },
    is: function(a, b) { return is(a, b); },
    isDate: function(v) { return apply(toStr, v, []) === '[object Date]'; },
    date: function(ms) { return new DateC(ms); },
    time: function(d) { return apply(getTime, d, []); },
    getData: function(o) { return apply(wmGet, data, [o]); },
    setData: function(o, d) { apply(wmSet, data, [o, d]); },
    accessor: function(o, k, g, s, e, c) {
      dp(o, k, {get: g, set: s, enumerable: e, configurable: c});
      return true;
    },
    neuter: function(b) {
      if (!clone) return false;
      clone(b, {transfer: [b]});
      return true;
    },
    stack: function() { return String(new ErrorC().stack || ''); },
    // An object whose string-keyed reads and writes ask |g| and |s| first;
    // they answer [handled, value] and handled respectively.
    intercept: function(target, g, s) {
      return new ProxyC(target, {
        get: function(t, k, r) {
          if (typeof k === 'string') {
            var res = apply(g, r, [k]);
            if (res && res[0]) return res[1];
          }
          return apply(reflGet, null, [t, k, r]);
        },
        set: function(t, k, v, r) {
          if (typeof k === 'string' && apply(s, r, [k, v])) return true;
          return apply(reflSet, null, [t, k, v, r]);
        }
      });
    }
  };
})()
