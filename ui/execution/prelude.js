// The script API every user script sees. Evaluated in a fresh QuickJS context
// before the user's code: it reads the run's input from the globals `__input`
// (JSON text) and `__responseBody` (the response body, post-response only),
// removes them, builds `vn` (also `pm`) and `console`, and keeps the console
// lines, tests and variable changes until `__finish` hands them back as JSON.
//
// Everything here keeps its own references to the built-ins it relies on,
// taken before the user's code runs, so a script that replaces JSON,
// Array.prototype or String.prototype changes only its own code. The global
// `__finish` is neither writable nor configurable; the sandbox still calls
// the function itself, kept from this file's completion value, since the
// interpreter lets the global object's properties be redefined regardless.
// That completion value is {finish, describeError}: describeError turns an
// exception into the JSON text {message, stack}.
(function (global) {
  'use strict';

  const defineProperty = Object.defineProperty;
  const objectKeys = Object.keys;
  const createObject = Object.create;
  const ObjectOf = Object;
  const hasOwnProperty = Object.prototype.hasOwnProperty;
  const isArray = Array.isArray;
  const reflectApply = Reflect.apply;
  const reflectGet = Reflect.get;
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const StringOf = String;
  const ErrorType = Error;
  const ProxyType = Proxy;
  const RegExpType = RegExp;
  const DateType = Date;
  const mathRandom = Math.random;
  const mathFloor = Math.floor;
  const dateNow = Date.now;
  const dateToIsoString = Date.prototype.toISOString;
  const regExpExec = RegExp.prototype.exec;
  const regExpTest = RegExp.prototype.test;
  const stringIndexOf = String.prototype.indexOf;
  const stringSlice = String.prototype.slice;
  const stringToLowerCase = String.prototype.toLowerCase;
  const stringToUpperCase = String.prototype.toUpperCase;

  const call = (fn, self, ...args) => reflectApply(fn, self, args);
  const has = (object, key) => call(hasOwnProperty, object, key);
  const lower = (text) => call(stringToLowerCase, text);

  /** Appends without consulting anything a script may have put on Array.prototype. */
  function push(list, item) {
    defineProperty(list, list.length, { value: item, writable: true, enumerable: true, configurable: true });
  }

  function record(fields) {
    const out = createObject(null);
    const keys = objectKeys(fields);
    for (let i = 0; i < keys.length; i++) out[keys[i]] = fields[keys[i]];
    return out;
  }

  /** A plain object copy of a map, safe for any key. */
  function plainCopy(map) {
    const out = {};
    const keys = objectKeys(map);
    for (let i = 0; i < keys.length; i++) {
      defineProperty(out, keys[i], { value: map[keys[i]], writable: true, enumerable: true, configurable: true });
    }
    return out;
  }

  function leaveOutTo(key, value) {
    return key === 'to' ? undefined : value;
  }

  /** Text unchanged; anything else its JSON text without members named "to", else its text form. */
  function display(value) {
    if (typeof value === 'string') return value;
    let text;
    try {
      text = jsonStringify(value, leaveOutTo);
    } catch {
      text = undefined;
    }
    return typeof text === 'string' ? text : StringOf(value);
  }

  /** The message of an exception or rejection reason, else its text form. */
  function messageOf(e) {
    if (e !== null && (typeof e === 'object' || typeof e === 'function')) {
      const message = e.message;
      if (message !== undefined) return StringOf(message);
    }
    return StringOf(e);
  }

  /** An object whose absent members throw instead of reading as undefined. */
  function strict(label, target) {
    return new ProxyType(target, {
      get(t, key, receiver) {
        if (typeof key === 'symbol' || key === 'then' || key === 'toJSON') {
          return key in t ? reflectGet(t, key, receiver) : undefined;
        }
        if (key in t) return reflectGet(t, key, receiver);
        throw new ErrorType(label + '.' + key + ' is not supported in Velkin');
      },
    });
  }

  // ---- input ---------------------------------------------------------------

  const input = jsonParse(global.__input);
  delete global.__input;
  const responseBody = typeof global.__responseBody === 'string' ? global.__responseBody : '';
  delete global.__responseBody;

  const phase = input.phase === 'post' ? 'post' : 'pre';
  const logs = [];
  const tests = [];
  const changes = [];

  // ---- variables -----------------------------------------------------------

  const SCOPES = ['runtime', 'environment', 'collection', 'project', 'global'];
  const stores = createObject(null);
  for (let i = 0; i < SCOPES.length; i++) {
    const values = createObject(null);
    const given = input.vars && input.vars[SCOPES[i]];
    if (given !== null && typeof given === 'object') {
      const keys = objectKeys(given);
      for (let k = 0; k < keys.length; k++) values[keys[k]] = StringOf(given[keys[k]]);
    }
    stores[SCOPES[i]] = values;
  }

  function setVariable(scope, key, value) {
    const name = StringOf(key);
    const text = display(value);
    stores[scope][name] = text;
    push(changes, record({ scope, key: name, value: text }));
  }

  function unsetVariable(scope, key) {
    const name = StringOf(key);
    delete stores[scope][name];
    push(changes, record({ scope, key: name, value: null }));
  }

  function lookup(name) {
    for (let i = 0; i < SCOPES.length; i++) {
      const values = stores[SCOPES[i]];
      if (has(values, name)) return values[name];
    }
    return undefined;
  }

  function scopeObject(scope) {
    const values = stores[scope];
    return strict('vn.' + scope, {
      get(key) {
        const name = StringOf(key);
        return has(values, name) ? values[name] : undefined;
      },
      has(key) {
        return has(values, StringOf(key));
      },
      set(key, value) {
        setVariable(scope, key, value);
      },
      unset(key) {
        unsetVariable(scope, key);
      },
      toObject() {
        return plainCopy(values);
      },
    });
  }

  // Dynamic values, each produced once per script run.
  const FIRST_NAMES = ['Alice', 'Bob', 'Carla', 'Dev', 'Eve', 'Farid', 'Grace', 'Hana'];
  const HEX = '0123456789abcdef';
  const dynamicCache = createObject(null);

  function randomUpTo(max) {
    return mathFloor(mathRandom() * (max + 1));
  }

  function uuid() {
    let text = '';
    for (let i = 0; i < 36; i++) {
      if (i === 8 || i === 13 || i === 18 || i === 23) text += '-';
      else if (i === 14) text += '4';
      else if (i === 19) text += HEX[8 + randomUpTo(3)];
      else text += HEX[randomUpTo(15)];
    }
    return text;
  }

  function produceDynamic(name) {
    switch (name) {
      case '$guid':
      case '$randomUUID':
        return uuid();
      case '$timestamp':
        return StringOf(mathFloor(dateNow() / 1000));
      case '$isoTimestamp':
        return call(dateToIsoString, new DateType(dateNow()));
      case '$randomInt':
        return StringOf(randomUpTo(1000));
      case '$randomFirstName':
        return FIRST_NAMES[randomUpTo(7)];
      case '$randomEmail':
        return lower(FIRST_NAMES[randomUpTo(7)]) + StringOf(randomUpTo(99999)) + '@example.com';
      default:
        return undefined;
    }
  }

  function dynamicValue(name) {
    if (has(dynamicCache, name)) return dynamicCache[name];
    const value = produceDynamic(name);
    if (value !== undefined) dynamicCache[name] = value;
    return value;
  }

  // The reference grammar of the editors and the send resolver: the name holds
  // no brace and is taken without the white space around it.
  const REFERENCE = '\\{\\{\\s*([^{}\\s](?:[^{}]*[^{}\\s])?)\\s*\\}\\}';
  const MAX_DEPTH = 10;

  /** Expands references; `chain` holds the names being expanded further up. */
  function expand(text, chain, depth) {
    const pattern = new RegExpType(REFERENCE, 'g');
    let out = '';
    let last = 0;
    let match;
    while ((match = call(regExpExec, pattern, text)) !== null) {
      const whole = match[0];
      const name = match[1];
      out += call(stringSlice, text, last, match.index);
      last = match.index + whole.length;
      if (name[0] === '$') {
        const value = dynamicValue(name);
        out += value === undefined ? whole : value;
        continue;
      }
      const value = lookup(name);
      if (value === undefined || chain[name] === true || depth === MAX_DEPTH) {
        out += whole;
        continue;
      }
      chain[name] = true;
      out += expand(value, chain, depth + 1);
      delete chain[name];
    }
    return out + call(stringSlice, text, last);
  }

  const variables = strict('vn.variables', {
    get(key) {
      return lookup(StringOf(key));
    },
    has(key) {
      return lookup(StringOf(key)) !== undefined;
    },
    replaceIn(text) {
      return expand(StringOf(text), createObject(null), 0);
    },
    set(key, value) {
      setVariable('runtime', key, value);
    },
    unset(key) {
      unsetVariable('runtime', key);
    },
    toObject() {
      return plainCopy(stores.runtime);
    },
  });

  // ---- the working request -------------------------------------------------

  const given = input.request !== null && typeof input.request === 'object' ? input.request : {};
  const working = record({
    method: StringOf(given.method === undefined ? 'GET' : given.method),
    url: StringOf(given.url === undefined ? '' : given.url),
    headers: [],
    body: StringOf(given.body === undefined ? '' : given.body),
    bodyChanged: false,
  });
  if (isArray(given.headers)) {
    for (let i = 0; i < given.headers.length; i++) {
      const pair = given.headers[i];
      push(working.headers, record({ key: StringOf(pair[0]), value: StringOf(pair[1]) }));
    }
  }

  function onlyBeforeSending(what) {
    if (phase !== 'pre') throw new ErrorType('vn.request.' + what + ' can only be changed in pre-request scripts');
  }

  function headerIndex(list, name) {
    const wanted = lower(StringOf(name));
    for (let i = 0; i < list.length; i++) if (lower(list[i].key) === wanted) return i;
    return -1;
  }

  /** (key, value) or ({key, value}) as a header record. */
  function headerArguments(key, value) {
    if (key !== null && typeof key === 'object') return record({ key: StringOf(key.key), value: display(key.value) });
    return record({ key: StringOf(key), value: display(value) });
  }

  const requestHeaders = strict('vn.request.headers', {
    get(name) {
      const i = headerIndex(working.headers, name);
      return i < 0 ? undefined : working.headers[i].value;
    },
    has(name) {
      return headerIndex(working.headers, name) >= 0;
    },
    add(key, value) {
      onlyBeforeSending('headers');
      push(working.headers, headerArguments(key, value));
    },
    upsert(key, value) {
      onlyBeforeSending('headers');
      const header = headerArguments(key, value);
      const i = headerIndex(working.headers, header.key);
      if (i < 0) push(working.headers, header);
      else working.headers[i] = header;
    },
    remove(name) {
      onlyBeforeSending('headers');
      const wanted = lower(StringOf(name));
      const kept = [];
      for (let i = 0; i < working.headers.length; i++) {
        if (lower(working.headers[i].key) !== wanted) push(kept, working.headers[i]);
      }
      working.headers = kept;
    },
    all() {
      const out = [];
      for (let i = 0; i < working.headers.length; i++) {
        push(out, { key: working.headers[i].key, value: working.headers[i].value });
      }
      return out;
    },
  });

  const requestBody = strict('vn.request.body', {
    read() {
      return working.body;
    },
    write(text) {
      onlyBeforeSending('body');
      working.body = display(text);
      working.bodyChanged = true;
    },
  });

  const request = strict('vn.request', {
    get url() {
      return working.url;
    },
    set url(value) {
      onlyBeforeSending('url');
      working.url = StringOf(value);
    },
    get method() {
      return working.method;
    },
    set method(value) {
      onlyBeforeSending('method');
      working.method = call(stringToUpperCase, StringOf(value));
    },
    headers: requestHeaders,
    body: requestBody,
  });

  // ---- assertion chains ----------------------------------------------------

  const TYPE_NAMES = ['array', 'null', 'object', 'string', 'number', 'boolean', 'function', 'undefined'];
  const CHAIN_WORDS = ['to', 'be', 'have', 'is', 'and', 'which'];

  function deepEqual(a, b) {
    if (a === b) return true;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
    if (isArray(a) !== isArray(b)) return false;
    const keysA = objectKeys(a);
    const keysB = objectKeys(b);
    if (keysA.length !== keysB.length) return false;
    for (let i = 0; i < keysA.length; i++) {
      const key = keysA[i];
      if (!has(b, key) || !deepEqual(a[key], b[key])) return false;
    }
    return true;
  }

  function kindOf(value) {
    if (value === null) return 'null';
    if (isArray(value)) return 'array';
    return typeof value;
  }

  function listHas(list, item) {
    for (let i = 0; i < list.length; i++) if (list[i] === item) return true;
    return false;
  }

  /** "a.b[0].c" as the keys a, b, 0, c. */
  function pathKeys(path) {
    const keys = [];
    let current = '';
    for (let i = 0; i < path.length; i++) {
      const c = path[i];
      if (c === '.' || c === '[' || c === ']') {
        if (current !== '') push(keys, current);
        current = '';
      } else current += c;
    }
    if (current !== '') push(keys, current);
    return keys;
  }

  function holds(value, key) {
    return value !== null && value !== undefined && key in ObjectOf(value);
  }

  function isEmpty(value) {
    if (value !== null && typeof value === 'object' && !isArray(value)) return objectKeys(value).length === 0;
    return value !== null && value !== undefined && value.length === 0;
  }

  function expectChain(value) {
    let negate = false;
    let deep = false;
    let nested = false;
    let chain;

    function takeDeep() {
      const was = deep;
      deep = false;
      return was;
    }

    function check(pass, description) {
      if (negate ? pass : !pass) {
        throw new ErrorType('expected ' + display(value) + ' ' + (negate ? 'not ' : '') + description);
      }
      return chain;
    }

    const methods = createObject(null);
    methods.equal = (expected) => {
      const isDeep = takeDeep();
      return check(
        isDeep ? deepEqual(value, expected) : value === expected,
        (isDeep ? 'to deeply equal ' : 'to equal ') + display(expected),
      );
    };
    methods.eql = (expected) => {
      takeDeep();
      return check(deepEqual(value, expected), 'to deeply equal ' + display(expected));
    };
    methods.a = methods.an = (type) => {
      const name = lower(StringOf(type));
      if (!listHas(TYPE_NAMES, name)) throw new ErrorType("expect: unsupported type '" + StringOf(type) + "' in Velkin");
      return check(kindOf(value) === name, 'to be a ' + StringOf(type));
    };
    methods.include = (expected) => {
      const isDeep = takeDeep();
      let pass = false;
      if (typeof value === 'string') {
        pass = call(stringIndexOf, value, StringOf(expected)) >= 0;
      } else if (isArray(value)) {
        for (let i = 0; i < value.length && !pass; i++) {
          pass = isDeep ? deepEqual(value[i], expected) : value[i] === expected;
        }
      } else if (value !== null && typeof value === 'object' && expected !== null && typeof expected === 'object') {
        const keys = objectKeys(expected);
        pass = true;
        for (let i = 0; i < keys.length && pass; i++) pass = deepEqual(value[keys[i]], expected[keys[i]]);
      }
      return check(pass, 'to include ' + display(expected));
    };
    methods.property = function (name) {
      const withValue = arguments.length > 1;
      const expected = arguments[1];
      const isNested = nested;
      nested = false;
      takeDeep();
      const text = StringOf(name);
      let found = false;
      let current;
      if (isNested) {
        const keys = pathKeys(text);
        found = true;
        current = value;
        for (let i = 0; i < keys.length; i++) {
          if (!holds(current, keys[i])) {
            found = false;
            break;
          }
          current = current[keys[i]];
        }
      } else if (holds(value, text)) {
        found = true;
        current = value[text];
      }
      const description =
        'to have ' + (isNested ? 'nested ' : '') + 'property ' + text + (withValue ? ' ' + display(expected) : '');
      return check(found && (!withValue || deepEqual(current, expected)), description);
    };
    methods.lengthOf = (n) =>
      check(value !== null && value !== undefined && value.length === n, 'to have length ' + display(n));
    methods.above = (n) => check(value > n, 'to be above ' + display(n));
    methods.below = (n) => check(value < n, 'to be below ' + display(n));
    methods.match = (pattern) => {
      const regExp = typeof pattern === 'string' ? new RegExpType(pattern) : pattern;
      return check(call(regExpTest, regExp, StringOf(value)), 'to match ' + StringOf(regExp));
    };
    methods.status = (code) =>
      check(value !== null && value !== undefined && value.code === code, 'to have status ' + display(code));
    methods.header = function (name) {
      const withValue = arguments.length > 1;
      const expected = arguments[1];
      const headers = value !== null && value !== undefined ? value.headers : undefined;
      const found = headers !== null && headers !== undefined && typeof headers.get === 'function' ? headers.get(name) : undefined;
      const pass = found !== undefined && (!withValue || found === expected);
      return check(pass, 'to have header ' + StringOf(name) + (withValue ? ' ' + display(expected) : ''));
    };

    const properties = createObject(null);
    properties.ok = () => check(!!value, 'to be ok');
    properties.true = () => check(value === true, 'to be true');
    properties.false = () => check(value === false, 'to be false');
    properties.null = () => check(value === null, 'to be null');
    properties.undefined = () => check(value === undefined, 'to be undefined');
    properties.empty = () => check(isEmpty(value), 'to be empty');

    chain = new ProxyType(createObject(null), {
      get(t, key) {
        if (typeof key === 'symbol' || key === 'then') return undefined;
        if (listHas(CHAIN_WORDS, key)) return chain;
        if (key === 'not') {
          negate = !negate;
          return chain;
        }
        if (key === 'deep') {
          deep = true;
          return chain;
        }
        if (key === 'nested') {
          nested = true;
          return chain;
        }
        if (has(methods, key)) return methods[key];
        if (has(properties, key)) return properties[key]();
        throw new ErrorType('expect().' + key + ' is not supported in Velkin');
      },
    });
    return chain;
  }

  // ---- the response (post-response only) -----------------------------------

  let response;
  if (phase === 'post') {
    const received = input.response !== null && typeof input.response === 'object' ? input.response : {};
    const pairs = [];
    if (isArray(received.headers)) {
      for (let i = 0; i < received.headers.length; i++) {
        const pair = received.headers[i];
        push(pairs, record({ key: StringOf(pair[0]), value: StringOf(pair[1]) }));
      }
    }
    const responseHeaders = strict('vn.response.headers', {
      get(name) {
        const i = headerIndex(pairs, name);
        return i < 0 ? undefined : pairs[i].value;
      },
      has(name) {
        return headerIndex(pairs, name) >= 0;
      },
      toObject() {
        const out = createObject(null);
        for (let i = 0; i < pairs.length; i++) out[pairs[i].key] = pairs[i].value;
        return plainCopy(out);
      },
    });
    response = {
      code: received.code,
      status: received.statusText,
      headers: responseHeaders,
      responseTime: received.timeMs,
      size: received.size,
      text() {
        return responseBody;
      },
      json() {
        return jsonParse(responseBody);
      },
    };
    defineProperty(response, 'to', {
      get() {
        return expectChain(response);
      },
      enumerable: false,
    });
  }

  // ---- vn, pm and console ----------------------------------------------------

  const info = input.info !== null && typeof input.info === 'object' ? input.info : {};

  const vn = strict('vn', {
    environment: scopeObject('environment'),
    collectionVariables: scopeObject('collection'),
    projectVariables: scopeObject('project'),
    globals: scopeObject('global'),
    variables,
    request,
    get response() {
      if (phase !== 'post') throw new ErrorType('vn.response is only available in post-response scripts');
      return response;
    },
    info: strict('vn.info', {
      requestName: info.requestName,
      requestId: info.requestId,
      iteration: info.iteration,
      eventName: phase,
    }),
    test(name, fn) {
      const test = record({ name: StringOf(name), passed: true, error: '' });
      push(tests, test);
      const fail = (reason) => {
        test.passed = false;
        test.error = messageOf(reason);
      };
      try {
        const result = fn();
        if (result !== null && (typeof result === 'object' || typeof result === 'function')) {
          const then = result.then;
          if (typeof then === 'function') call(then, result, undefined, fail);
        }
      } catch (e) {
        fail(e);
      }
    },
    expect(value) {
      return expectChain(value);
    },
    sendRequest() {
      throw new ErrorType('vn.sendRequest is not supported; use request chaining via variables');
    },
  });
  function logger(level) {
    return function () {
      let message = '';
      for (let i = 0; i < arguments.length; i++) message += (i > 0 ? ' ' : '') + display(arguments[i]);
      push(logs, record({ level, message }));
    };
  }

  global.vn = vn;
  global.pm = vn;
  global.console = {
    log: logger('log'),
    info: logger('info'),
    warn: logger('warn'),
    error: logger('error'),
    debug: logger('log'),
  };

  // ---- results ---------------------------------------------------------------

  const quote = (text) => jsonStringify(StringOf(text));

  function finish() {
    let out = '{"logs":[';
    for (let i = 0; i < logs.length; i++) {
      const line = logs[i];
      out += (i > 0 ? ',' : '') + '{"level":' + quote(line.level) + ',"message":' + quote(line.message) + '}';
    }
    out += '],"tests":[';
    for (let i = 0; i < tests.length; i++) {
      const test = tests[i];
      out += (i > 0 ? ',' : '') + '{"name":' + quote(test.name) + ',"passed":' + (test.passed ? 'true' : 'false');
      out += test.passed ? '}' : ',"error":' + quote(test.error) + '}';
    }
    out += '],"changes":[';
    for (let i = 0; i < changes.length; i++) {
      const change = changes[i];
      out += (i > 0 ? ',' : '') + '{"scope":' + quote(change.scope) + ',"key":' + quote(change.key);
      out += ',"value":' + (change.value === null ? 'null' : quote(change.value)) + '}';
    }
    out += '],"request":{"method":' + quote(working.method) + ',"url":' + quote(working.url) + ',"headers":[';
    for (let i = 0; i < working.headers.length; i++) {
      const header = working.headers[i];
      out += (i > 0 ? ',' : '') + '[' + quote(header.key) + ',' + quote(header.value) + ']';
    }
    out += '],"body":' + quote(working.body) + ',"bodyChanged":' + (working.bodyChanged ? 'true' : 'false') + '}}';
    return out;
  }

  defineProperty(global, '__finish', { value: finish, writable: false, configurable: false, enumerable: false });

  function describeError(e) {
    let message;
    let stack = '';
    if (e !== null && (typeof e === 'object' || typeof e === 'function')) {
      const given = e.message;
      message = given === undefined ? StringOf(e) : StringOf(given);
      const trace = e.stack;
      if (typeof trace === 'string') stack = trace;
    } else {
      message = StringOf(e);
    }
    return '{"message":' + quote(message) + ',"stack":' + quote(stack) + '}';
  }

  return record({ finish, describeError });
})(globalThis);
