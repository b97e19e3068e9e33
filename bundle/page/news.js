// News panel and update notice: the page's side of the shared news store.
//
// Store records are "tag record": an 8-character tag of [0-9a-z] made fresh
// for every write, a space, then the record as one line of JSON. The store
// replaces a record only when the tag sent along is the one stored, so a
// refresh made from a stale read comes back as a conflict with the record
// that is there now.
//
//   news record:   {"fetched": ms, "attempted": ms, "items": [{"title", "date", "url"}]}
//   latest record: {"fetched": ms, "version": "1.3.0", "url": "..."}
//
// The vendor's feed is fetched at most once a day across every editor of
// the user: an editor that finds both records fetched less than a day ago,
// or a news record whose refresh was attempted less than a day ago, does
// not fetch. Before fetching, an editor claims the refresh by stamping the
// attempt into the news record (see claim). Nothing the user could be told
// apart by is sent with the fetch; the system id never leaves the store.
"use strict";

var BroltNews = (function () {
  var PRODUCT_ID = "brolt";
  var FEED_ADDRESS = "https://wyrel.digital/feed/nuvro-v1.json";
  var FEED_TIMEOUT_MS = 4000;
  var FEED_MAX_CHARS = 262144;
  var REFRESH_MS = 24 * 3600 * 1000;
  // A record stamped further ahead than this was written under a wrong
  // clock; it counts as stale, or it would never be refreshed.
  var CLOCK_SLACK_MS = 10 * 60 * 1000;
  var MAX_ITEMS = 20;
  var SHOWN_ITEMS = 3;
  var RECORD_FORM = /^([0-9a-z]{8}) (\{.*\})$/;
  // The store compares the first 8 bytes of the stored text with the
  // tag's: only a prefix of single-byte characters can be sent back as one,
  // and not one that begins with "-", which the store reads as "write only
  // into an empty file".
  var TAG_FORM = /^[\x20-\x2c\x2e-\x7e][\x20-\x7e]{7}/;
  var VERSION_FORM = /^\d{1,6}(\.\d{1,6}){0,3}$/;

  var send = function () {};
  var asked = false;
  var initDone = false;
  var sidStored = false;
  var claimed = null;   // the text of our pending claim, until getNews answers
  // Per store file: the text last read or written ("read", null when there
  // is none), its record when valid, our own refresh and whether it was
  // already retried once after a conflict.
  var files = {
    news: { kind: "news", read: null, record: null, mine: null, retried: false },
    latest: { kind: "latest", read: null, record: null, mine: null, retried: false },
  };

  function randomText(count, radix) {
    var bytes = new Uint8Array(count);
    crypto.getRandomValues(bytes);
    var text = "";
    for (var i = 0; i < count; i++) text += (bytes[i] % radix).toString(radix);
    return text;
  }

  function webAddress(text) {
    if (typeof text !== "string") return null;
    try {
      var url = new URL(text);
      return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
    } catch (e) {
      return null;
    }
  }

  function cleanItems(list) {
    if (!Array.isArray(list)) return null;
    var items = [];
    list.forEach(function (item) {
      if (!item || typeof item.title !== "string" || typeof item.date !== "string") return;
      var title = item.title.trim().slice(0, 200);
      var date = /^\d{4}-\d{2}-\d{2}$/.test(item.date) ? item.date : null;
      if (!title || !date) return;
      var clean = { title: title, date: date };
      var url = webAddress(item.url);
      if (url) clean.url = url;
      items.push(clean);
    });
    items.sort(function (a, b) { return a.date < b.date ? 1 : a.date > b.date ? -1 : 0; });
    return items.slice(0, MAX_ITEMS);
  }

  function cleanLatest(data) {
    if (!data || typeof data.version !== "string") return null;
    if (data.version !== "" && !VERSION_FORM.test(data.version)) return null;
    var clean = { version: data.version };
    var url = webAddress(data.url);
    if (url) clean.url = url;
    return clean;
  }

  function isTime(value) {
    return typeof value === "number" && isFinite(value);
  }

  // A stored text as {tag, data}, or null when it is not a valid record.
  function parseRecord(kind, text) {
    var m = RECORD_FORM.exec(text || "");
    if (!m) return null;
    var data;
    try { data = JSON.parse(m[2]); } catch (e) { return null; }
    if (!data || !isTime(data.fetched)) return null;
    var clean = kind === "news" ? { items: cleanItems(data.items) } : cleanLatest(data);
    if (!clean || (kind === "news" && !clean.items)) return null;
    clean.fetched = data.fetched;
    if (kind === "news" && isTime(data.attempted)) clean.attempted = data.attempted;
    return { tag: m[1], data: clean };
  }

  function recent(time, now) {
    var age = now - time;
    return age < REFRESH_MS && age > -CLOCK_SLACK_MS;
  }

  // A refresh is due when a record is stale or absent, unless an editor
  // attempted one within the day (it may have failed: the feed is down).
  function due(now) {
    var news = files.news.record, latest = files.latest.record;
    if (news && news.data.attempted !== undefined && recent(news.data.attempted, now)) return false;
    return !(news && recent(news.data.fetched, now) && latest && recent(latest.data.fetched, now));
  }

  // The feed: {"news": [...], "products": {"brolt": {"version", "url"}}}.
  function recordsOf(feed, now) {
    if (!feed || typeof feed !== "object") return null;
    var items = cleanItems(feed.news) || [];
    var product = feed.products && feed.products[PRODUCT_ID];
    var latest = cleanLatest(product) || { version: "" };
    latest.fetched = now;
    return { news: { fetched: now, items: items }, latest: latest };
  }

  // The one place that reaches the network. No cookies, no referrer, no
  // cache; any failure or a slow answer gives null.
  function fetchFeed() {
    if (typeof fetch !== "function" || typeof AbortController !== "function") return Promise.resolve(null);
    var abort = new AbortController();
    var timer = setTimeout(function () { abort.abort(); }, FEED_TIMEOUT_MS);
    return fetch(FEED_ADDRESS, {
      method: "GET", credentials: "omit", cache: "no-store", referrerPolicy: "no-referrer",
      signal: abort.signal,
    }).then(function (response) {
      return response.ok ? response.text() : null;
    }).then(function (text) {
      return text && text.length <= FEED_MAX_CHARS ? JSON.parse(text) : null;
    }).catch(function () {
      return null;
    }).then(function (feed) {
      clearTimeout(timer);
      return feed;
    });
  }

  // "m nuvroV1 syncNews ", "m nuvroV1 syncLatestForce brolt " and so on.
  function request(file, force) {
    var verb = file.kind === "news" ? "News" : "Latest";
    var product = file.kind === "news" ? "" : PRODUCT_ID + " ";
    return "m nuvroV1 sync" + verb + (force ? "Force " : " ") + product;
  }

  // Compare-and-replace on top of the text last read: "-" when there was
  // none (or an empty file), else its first 8 characters. A text too short
  // or too foreign to carry a tag can only be overwritten.
  function write(file, data) {
    var tag = randomText(8, 36);
    var record = tag + " " + JSON.stringify(data);
    var base = file.read;
    if (!base) send(request(file, false) + "- " + record);
    else if (TAG_FORM.test(base)) send(request(file, false) + base.slice(0, 8) + " " + record);
    else send(request(file, true) + record);
    file.read = record;
    file.record = { tag: tag, data: data };
  }

  function conflict(file, stored) {
    if (!file.mine) return;
    var theirs = parseRecord(file.kind, stored);
    file.read = stored;
    if (theirs && theirs.data.fetched >= file.mine.fetched) {
      // Another editor refreshed later than we did: its record stays.
      file.record = theirs;
      file.mine = null;
      render();
      return;
    }
    if (file.retried) return;
    file.retried = true;
    write(file, file.mine);
  }

  function refresh() {
    Promise.resolve().then(function () {
      return api.fetchFeed();
    }).then(function (feed) {
      var records = recordsOf(feed, Date.now());
      if (!records) return;
      ["news", "latest"].forEach(function (kind) {
        files[kind].mine = records[kind];
        write(files[kind], records[kind]);
      });
      render();
    }).catch(function () {});
  }

  // Claims the refresh before fetching: the news record (or an empty one)
  // stamped with the attempt, written on top of the text read. Of editors
  // that read the same text, one write wins; the store acknowledges none,
  // so "getNews" right after tells whether the claim is what it holds now.
  // A failed fetch leaves the claim in place: nobody retries within the day.
  function claim(now) {
    var news = files.news.record;
    write(files.news, {
      fetched: news ? news.data.fetched : 0, attempted: now, items: news ? news.data.items : [],
    });
    claimed = files.news.read;
    send("m nuvroV1 getNews ");
  }

  function claimAnswered(text) {
    if (claimed === null) return;
    var ours = text === claimed;
    claimed = null;
    if (ours) {
      refresh();
    } else {
      take(files.news, text);
      render();
    }
  }

  function afterInit() {
    // The system id is shared with every other plug-in of the maker: only
    // make one when none is stored.
    if (!sidStored) send("m nuvroV1 newSid " + randomText(32, 16));
    // Decided before drawing, so nothing drawn can stop a refresh.
    var now = Date.now();
    if (due(now)) claim(now);
    render();
  }

  function take(file, text) {
    file.read = text;
    file.record = parseRecord(file.kind, text);
  }

  var replies = {
    initSid: function (text) { sidStored = text !== ""; },
    initNews: function (text) { take(files.news, text); },
    initLatest: function (text) { take(files.latest, text); },
    initDone: function () { initDone = true; afterInit(); },
    syncNewsConflict: function (text) { conflict(files.news, text); },
    syncLatestConflict: function (text) { conflict(files.latest, text); },
    getNews: claimAnswered,
  };
  var initReplies = { initSid: 1, initNews: 1, initLatest: 1, initDone: 1 };

  // A reply of the store, the text behind "m ".
  function handle(text) {
    var m = /^nuvroV1 ([A-Za-z]+) ([\s\S]*)$/.exec(text);
    if (!m || !Object.prototype.hasOwnProperty.call(replies, m[1])) return;
    // Init replies count once, and only after our own request.
    if (initReplies[m[1]] && (!asked || initDone)) return;
    replies[m[1]](m[2]);
  }

  function newer(version, than) {
    if (!VERSION_FORM.test(version) || !VERSION_FORM.test(than)) return false;
    var a = version.split(".").map(Number), b = than.split(".").map(Number);
    for (var i = 0; i < 4; i++) {
      var x = a[i] || 0, y = b[i] || 0;
      if (x !== y) return x > y;
    }
    return false;
  }

  function link(text, url) {
    var node = document.createElement(url ? "a" : "span");
    node.textContent = text;
    if (url) {
      // Outside the editor the host's browser opens it.
      node.href = url;
      node.target = "_blank";
      node.rel = "noopener noreferrer";
    }
    return node;
  }

  function render() {
    var update = document.getElementById("update");
    var list = document.getElementById("news-list");
    if (!update || !list) return;
    var latest = files.latest.record && files.latest.record.data;
    var build = (window.BROLT_BUILD && window.BROLT_BUILD.version) || "";
    update.textContent = "";
    update.hidden = !(latest && newer(latest.version, build));
    if (!update.hidden) update.append(link("Update available: version " + latest.version, latest.url));
    list.textContent = "";
    var items = (files.news.record && files.news.record.data.items) || [];
    items.slice(0, update.hidden ? SHOWN_ITEMS : SHOWN_ITEMS - 1).forEach(function (item) {
      var row = document.createElement("li");
      var date = document.createElement("time");
      date.dateTime = item.date;
      date.textContent = item.date;
      var title = link(item.title, item.url);
      title.className = "title";
      title.title = item.title;
      row.append(date, title);
      list.append(row);
    });
  }

  var api = {
    PRODUCT_ID: PRODUCT_ID,
    FEED_ADDRESS: FEED_ADDRESS,
    fetchFeed: fetchFeed,
    handle: handle,
    // Asks the store for what it holds; the replies drive the rest.
    start: function (post) {
      send = post;
      asked = true;
      send("m nuvroV1 init " + PRODUCT_ID);
    },
  };
  return api;
})();
